// The constants of the LZMA payload with branches apart, defined once for
// the join, the split and the tests: which bytes open a branch or an
// address reference, the contexts its choice is coded in, and the
// payload's header. doc/format.md tells the whole story.
//
// Machine code names the targets of its calls, jumps and x86-64's
// RIP-relative references with 4-byte operands relative to the next
// instruction. The split takes each such operand whose target lies inside
// the library out of the code, makes it absolute and puts it in a list of
// its kind, so that calls to one function repeat in the list and the code
// keeps only its opcodes. One bit for each candidate says whether its
// operand was taken out; it is range-coded in a context of its own.
#ifndef QEL_BRANCH_FORMAT_H
#define QEL_BRANCH_FORMAT_H

#include <stdint.h>

enum {
    BRANCH_OPERAND_SIZE = 4,
    BRANCH_CALLS = 0,                // targets of E8
    BRANCH_JUMPS = 1,                // of E9 and 0F 80..8F
    BRANCH_ADDRESSES = 2,            // of FF 15, FF 25 and the REX forms below
    BRANCH_KINDS = 3,
    // A choice's context: the byte before the opcode for a call, then one
    // each for the other openings.
    BRANCH_CONTEXT_JUMP = 256,
    BRANCH_CONTEXT_CONDITIONAL = 257,
    BRANCH_CONTEXT_INDIRECT = 258,
    BRANCH_CONTEXT_RELATIVE = 259,
    BRANCH_CONTEXTS = 260,
    // The header: the code's size, then the call and jump lists' sizes in
    // bytes, each little-endian; the address list is the rest.
    BRANCH_HEADER_SIZE = 12
};

// The context of the choice for the byte `byte` that follows `previous`
// and `beforePrevious` (0 where the library has none), or -1 when the
// operand behind it is no candidate:
//   E8                      a call, in the context of `previous`
//   E9                      a jump
//   0F, then 80..8F         a conditional jump
//   FF, then 15 or 25       an indirect call or jump through memory
//   40..4F (REX), then 8B, 8D, 89, 3B, 39 or 63, then a ModRM byte of
//   mod 00 and r/m 101      a RIP-relative load, address, store or compare
// A candidate needs its four operand bytes inside the library.
/*@ assigns \nothing;
    ensures \result == -1 || 0 <= \result < BRANCH_CONTEXTS; */
static inline int branchContext(uint32_t byte, uint32_t previous, uint32_t beforePrevious)
{
    if (byte == 0xE8)
        return (int)(previous % 256);
    if (byte == 0xE9)
        return BRANCH_CONTEXT_JUMP;
    if (previous == 0x0F && (byte & 0xF0) == 0x80)
        return BRANCH_CONTEXT_CONDITIONAL;
    if (previous == 0xFF && (byte == 0x15 || byte == 0x25))
        return BRANCH_CONTEXT_INDIRECT;
    if ((beforePrevious & 0xF0) == 0x40 && (byte & 0xC7) == 0x05 &&
        (previous == 0x8B || previous == 0x8D || previous == 0x89 || previous == 0x3B || previous == 0x39 ||
         previous == 0x63))
        return BRANCH_CONTEXT_RELATIVE;
    return -1;
}

// Whether `byte` can open a candidate at all, whatever stands before it:
// E8, E9, 80..8F or a ModRM byte of mod 00 and r/m 101. One test of the
// byte alone, so that most bytes of code pass with a single branch.
/*@ assigns \nothing; */
static inline int mayOpenCandidate(uint32_t byte)
{
    return ((byte & 0xFE) == 0xE8) | ((byte & 0xF0) == 0x80) | ((byte & 0xC7) == 0x05);
}

// The list a context's operands go to.
/*@ requires 0 <= context < BRANCH_CONTEXTS;
    assigns \nothing;
    ensures 0 <= \result < BRANCH_KINDS; */
static inline uint32_t branchKind(int context)
{
    return context < BRANCH_CONTEXT_JUMP ? BRANCH_CALLS
           : context < BRANCH_CONTEXT_INDIRECT ? BRANCH_JUMPS : BRANCH_ADDRESSES;
}

#endif
