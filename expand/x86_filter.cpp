// The x86 branch-call filter; see x86_filter.h.
#include "expand/x86_filter.h"

#include <string.h>

// An operand's high byte that marks a near target: 00 or FF.
//@ assigns \nothing;
static inline int isNearHighByte(uint32_t byte)
{
    return ((byte + 1) & 0xFE) == 0;
}

// Whether any of the 8 bytes at `bytes` is E8 or E9: such a byte, its low
// bit cleared and xored with E8, turns to zero, which the usual test for a
// zero byte in a word then finds.
/*@ requires \valid_read(bytes + (0 .. 7));
    requires \initialized(bytes + (0 .. 7));
    assigns \nothing; */
static inline int holdsBranchOpcode(const unsigned char* bytes)
{
    // Byte by byte, which the compiler makes one load.
    uint64_t word = (uint64_t)bytes[0] | (uint64_t)bytes[1] << 8 | (uint64_t)bytes[2] << 16 |
                    (uint64_t)bytes[3] << 24 | (uint64_t)bytes[4] << 32 | (uint64_t)bytes[5] << 40 |
                    (uint64_t)bytes[6] << 48 | (uint64_t)bytes[7] << 56;
    uint64_t zeroWhereBranch = (word & 0xFEFEFEFEFEFEFEFEu) ^ 0xE8E8E8E8E8E8E8E8u;
    return ((zeroWhereBranch - 0x0101010101010101u) & ~zeroWhereBranch & 0x8080808080808080u) != 0;
}

// Never folded into its caller, for the same reason as the LZMA decoder.
/*@ requires \valid(data + (0 .. (integer)size - 1));
    requires initialized: \initialized(data + (0 .. (integer)size - 1));
    assigns data[0 .. (integer)size - 1];
    ensures initialized: \initialized(data + (0 .. (integer)size - 1)); */
__attribute__((noinline)) void filterX86Branches(unsigned char* data, uint32_t size, int encoding)
{
    // Unconverted E8/E9 bytes of the last three positions (bit n: n bytes
    // back) and, in bit 4 + n, whether their own high byte was 00 or FF.
    uint32_t mask = 0;
    uint32_t previous = 0u - 5;     // position of the last E8/E9 seen
    // Every operand lies within the buffer: an opcode is looked at only
    // up to 5 bytes before the end.
    /*@ loop invariant position <= size;
        loop invariant initialized: \initialized(data + (0 .. (integer)size - 1));
        loop assigns position, mask, previous, data[0 .. (integer)size - 1];
        loop variant size - position; */
    for (uint32_t position = 0; size >= 5 && position <= size - 5; position++) {
#if !defined(__OPTIMIZE_SIZE__)
        // Built for speed, past eight bytes at a time that hold neither
        // opcode, while 16 or more remain: the eight looked at, and behind
        // them room for an opcode and its operand.
        /*@ loop invariant position <= size - 5;
            loop invariant \at(position, LoopEntry) <= position;
            loop assigns position;
            loop variant size - position; */
        while (size - position >= 16 && !holdsBranchOpcode(data + position))
            position += 8;
#endif
        if ((data[position] & 0xFE) != 0xE8)
            continue;
        uint32_t gap = position - previous;
        previous = position;
        if (gap > 5)
            mask = 0;
        /*@ loop assigns gap, mask;
            loop variant gap; */
        for (; gap && mask; gap--)
            mask = (mask & 0x77) << 1;
        unsigned char* operand = data + position + 1;
        uint32_t high = operand[3];
        uint32_t recent = mask >> 1;
        // Converted unless earlier E8/E9 bytes overlap it in a way that
        // vetoes it: allowed are none, or one alone 1, 2 or 3 bytes back
        // whose own high byte was not 00 or FF.
        if (!isNearHighByte(high) || recent >= 0x10 || !((0x17 >> recent) & 1)) {
            mask |= isNearHighByte(high) ? 0x11 : 1;
            continue;
        }
        // The operand, little-endian as the target is, made absolute or
        // relative to the next instruction; while an earlier E8/E9 would
        // have taken the result's byte at `shift` for its operand's high
        // byte, and that byte is 00 or FF, the bits below it are folded
        // back and the conversion repeated.
        uint32_t source;
        memcpy(&source, operand, 4);
        uint32_t next = encoding ? position + 5 : 0 - (position + 5);
        uint32_t shift = recent == 1 ? 16 : recent < 4 ? 8 : 0;
        uint32_t target = source + next;
        //@ loop assigns target;
        while (recent && isNearHighByte((target >> shift) & 0xFF))
            target = (target ^ ((1u << (shift + 8)) - 1)) + next;
        // The high byte repeats bit 24: 00 or FF.
        target = (uint32_t)((int32_t)(target << 7) >> 7);
        memcpy(operand, &target, 4);
        position += 4;
        mask = 0;
    }
}
