// The x86 branch-call filter; see x86_filter.h.
#include "expand/x86_filter.h"

// An operand's high byte that marks a near target: 00 or FF.
static inline int isNearHighByte(uint32_t byte)
{
    return ((byte + 1) & 0xFE) == 0;
}

// Converts the operand at `operand` (4 bytes, little-endian) of an E8/E9
// whose next instruction is at `next`; `recent` tells where earlier
// unconverted E8/E9 bytes were (bit n: n + 2 bytes back), which decides
// how many of the result's high bytes are folded back.
static void convertOperand(unsigned char* operand, uint32_t next, uint32_t recent, int encoding)
{
    uint32_t source = (uint32_t)operand[0] | (uint32_t)operand[1] << 8 | (uint32_t)operand[2] << 16
        | (uint32_t)operand[3] << 24;
    if (!encoding)
        next = 0 - next;
    // The byte an earlier E8/E9 would have taken for its operand's high byte.
    uint32_t shift = recent == 1 ? 16 : recent < 4 ? 8 : 0;
    uint32_t target;
    for (;;) {
        target = source + next;
        if (recent == 0 || !isNearHighByte((target >> shift) & 0xFF))
            break;
        source = target ^ ((1u << (shift + 8)) - 1);
    }
    operand[0] = (unsigned char)target;
    operand[1] = (unsigned char)(target >> 8);
    operand[2] = (unsigned char)(target >> 16);
    operand[3] = (unsigned char)(0 - ((target >> 24) & 1));
}

// Never folded into its caller, for the same reason as the LZMA decoder.
__attribute__((noinline)) void filterX86Branches(unsigned char* data, uint32_t size, int encoding)
{
    if (size < 5)
        return;
    // Unconverted E8/E9 bytes of the last three positions (bit n: n bytes
    // back) and, in bit 4 + n, whether their own high byte was 00 or FF.
    uint32_t mask = 0;
    uint32_t previous = 0u - 5;     // position of the last E8/E9 seen
    uint32_t position = 0;
    while (position <= size - 5) {
        uint32_t byte = data[position];
        if ((byte & 0xFE) != 0xE8) {
            position++;
            continue;
        }
        uint32_t gap = position - previous;
        previous = position;
        if (gap > 5)
            mask = 0;
        for (; gap && mask; gap--)
            mask = (mask & 0x77) << 1;
        uint32_t high = data[position + 4];
        uint32_t recent = mask >> 1;
        // Converted unless earlier E8/E9 bytes overlap it in a way that vetoes
        // it: allowed are none, or one alone 1, 2 or 3 bytes back whose own
        // high byte was not 00 or FF.
        if (isNearHighByte(high) && recent < 0x10 && ((0x17 >> recent) & 1)) {
            convertOperand(data + position + 1, position + 5, recent, encoding);
            position += 5;
            mask = 0;
        } else {
            position++;
            mask |= 1;
            if (isNearHighByte(high))
                mask |= 0x10;
        }
    }
}
