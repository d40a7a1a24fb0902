// Joining a library's branches back; see branch_join.h.
#include "expand/branch_join.h"

#include "expand/branch_format.h"
#include "expand/lzma_decoder.h"

/*@ assigns \nothing;
    ensures \result != 0 ==> layout.codeSize <= size && \result == 2 * (integer)size - layout.codeSize &&
                             layout.callSize + (integer)layout.jumpSize <= size - layout.codeSize; */
uint32_t branchRoom(uint32_t size, BranchLayout layout)
{
    uint32_t lists = size - layout.codeSize;
    if (layout.codeSize > size || layout.callSize > lists || layout.jumpSize > lists - layout.callSize ||
        lists > 0xFFFFFFFFu - size)
        return 0;
    return size + lists;
}

// The four bytes at `bytes`, most significant first, as the lists hold
// their targets.
/*@ requires \valid_read(bytes + (0 .. 3));
    assigns \nothing; */
static inline uint32_t loadTarget(const unsigned char* bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

// Whether any of the 8 bytes at `bytes` could open a candidate or stand
// right before a conditional jump's: E8, E9, 0F, or a ModRM byte of mod
// 00 and r/m 101. Each such byte, masked and xored with its pattern,
// turns to zero, which the usual test for a zero byte in a word finds.
/*@ requires \valid_read(bytes + (0 .. 7));
    assigns \nothing; */
static inline int holdsOpening(const unsigned char* bytes)
{
    // Byte by byte, which the compiler makes one load.
    uint64_t word = (uint64_t)bytes[0] | (uint64_t)bytes[1] << 8 | (uint64_t)bytes[2] << 16 |
                    (uint64_t)bytes[3] << 24 | (uint64_t)bytes[4] << 32 | (uint64_t)bytes[5] << 40 |
                    (uint64_t)bytes[6] << 48 | (uint64_t)bytes[7] << 56;
    const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    uint64_t branch = (word & 0xFEFEFEFEFEFEFEFEu) ^ 0xE8E8E8E8E8E8E8E8u;
    uint64_t escape = word ^ 0x0F0F0F0F0F0F0F0Fu;
    uint64_t modrm = (word & 0xC7C7C7C7C7C7C7C7u) ^ 0x0505050505050505u;
    return (((branch - ones) & ~branch) | ((escape - ones) & ~escape) | ((modrm - ones) & ~modrm)) & highs ? 1 : 0;
}

// Copies 8 bytes, all read before any is written (the compiler makes it
// one load and one store), from where the join reads the code to the
// library from index `at` on.
/*@ requires at + 7 <= 0xFFFFFFFF;
    requires \valid(library + (at .. at + 7)) && \valid_read(from + (0 .. 7));
    assigns library[at .. at + 7];
    ensures \initialized(library + (at .. at + 7)); */
static inline void copyEightBytes(unsigned char* library, uint32_t at, const unsigned char* from)
{
    unsigned char b0 = from[0], b1 = from[1], b2 = from[2], b3 = from[3];
    unsigned char b4 = from[4], b5 = from[5], b6 = from[6], b7 = from[7];
    unsigned char* to = library + at;
    to[0] = b0;
    to[1] = b1;
    to[2] = b2;
    to[3] = b3;
    to[4] = b4;
    to[5] = b5;
    to[6] = b6;
    to[7] = b7;
}

/*@ requires layout.codeSize <= size && layout.callSize + (integer)layout.jumpSize <= size - layout.codeSize;
    requires \valid(library + (0 .. (integer)size - 1));
    requires code: \valid_read(code + (0 .. (integer)layout.codeSize - 1));
    requires lists: \valid_read(lists + (0 .. (integer)size - layout.codeSize - 1));
    assigns library[0 .. (integer)size - 1], lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
    ensures filled: \result != 0 ==> \initialized(library + (0 .. (integer)size - 1)); */
int joinBranches(unsigned char* library, uint32_t size, const unsigned char* code, const unsigned char* lists,
                 BranchLayout layout, FILE* choices)
{
    uint32_t codeSize = layout.codeSize;
    // Where each list's next target is, and where the list ends.
    uint32_t next[BRANCH_KINDS], end[BRANCH_KINDS];
    next[BRANCH_CALLS] = 0;
    end[BRANCH_CALLS] = next[BRANCH_JUMPS] = layout.callSize;
    end[BRANCH_JUMPS] = next[BRANCH_ADDRESSES] = layout.callSize + layout.jumpSize;
    end[BRANCH_ADDRESSES] = size - codeSize;
    RangeDecoder rc = {0, 0, choices, 0};
    if (!startRangeDecoder(&rc, BRANCH_CONTEXTS))
        return 0;
    uint32_t taken = 0;                          // the code's bytes read
    uint32_t previous = 0, beforePrevious = 0;   // the last two bytes written
    // What keeps every access within its part: the code is read below its
    // size, each list within its own bounds, and the library is written
    // below its end. (That the library never overtakes the code it has
    // still to read, in place, is the split's doing, which the tests
    // check; whatever the join writes, it writes initialised bytes.)
    /*@ loop invariant position <= size && taken <= codeSize;
        loop invariant next[0] <= end[0] <= size - codeSize;
        loop invariant next[1] <= end[1] <= size - codeSize;
        loop invariant next[2] <= end[2] <= size - codeSize;
        loop invariant filled: \initialized(library + (0 .. (integer)position - 1));
        loop assigns position, taken, previous, beforePrevious, next[0 .. 2], rc, library[0 .. (integer)size - 1],
                     lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
        loop variant size - position; */
    for (uint32_t position = 0; position < size; position++) {
#if !defined(__OPTIMIZE_SIZE__)
        // Built for speed, past eight bytes at a time that open nothing,
        // while more than eight remain, after a byte that does not begin
        // a conditional jump: each eight read whole before they are
        // written, where no code is still to be read.
        /*@ loop invariant position < size && taken <= codeSize;
            loop invariant \at(position, LoopEntry) <= position;
            loop invariant filled: \initialized(library + (0 .. (integer)position - 1));
            loop assigns position, taken, previous, beforePrevious, library[0 .. (integer)size - 1];
            loop variant size - position; */
        while (size - position > 8 && codeSize - taken >= 8 && previous != 0x0F && !holdsOpening(code + taken)) {
            copyEightBytes(library, position, code + taken);
            beforePrevious = library[position + 6];
            previous = library[position + 7];
            position += 8;
            taken += 8;
        }
#endif
        if (taken == codeSize)
            return 0;
        uint32_t byte = code[taken++];
        library[position] = (unsigned char)byte;
        int context = mayOpenCandidate(byte) ? branchContext(byte, previous, beforePrevious) : -1;
        beforePrevious = previous;
        previous = byte;
        if (context < 0 || size - position <= BRANCH_OPERAND_SIZE || !decodeChoice(&rc, (uint32_t)context))
            continue;
        uint32_t kind = branchKind(context);
        if (end[kind] - next[kind] < BRANCH_OPERAND_SIZE)
            return 0;
        // The target, relative again to the end of its operand, written
        // where the code's bytes are already read.
        uint32_t relative = loadTarget(lists + next[kind]) - (position + 1 + BRANCH_OPERAND_SIZE);
        next[kind] += BRANCH_OPERAND_SIZE;
        previous = relative >> 24;
        beforePrevious = (relative >> 16) & 0xFF;
        library[position + 1] = (unsigned char)relative;
        library[position + 2] = (unsigned char)(relative >> 8);
        library[position + 3] = (unsigned char)(relative >> 16);
        library[position + 4] = (unsigned char)(relative >> 24);
        position += BRANCH_OPERAND_SIZE;
    }
    // The library is whole. With the code read to its end, so is every
    // list: each operand taken out put four bytes of the library in place
    // of four of the lists', and the code and the lists together are the
    // library's size.
    return taken == codeSize && choicesFinished(&rc);
}
