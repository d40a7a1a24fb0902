// For the analysis only: the compiler's builtins that the expander
// sources call, as plain C, so that the analysis follows the exact value
// each one gives (Frama-C's own declarations only bound the result).
#include <stdint.h>

int __builtin_ctz(unsigned int x)
{
    // A byte's count by table, so that a byte's count is known to be
    // below 8; wider values bit by bit.
    static const unsigned char byteCounts[256] = {
        0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        7, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        6, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0,
        5, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, 4, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
    if (x < 256)
        return byteCounts[x];
    int count = 0;
    /*@ loop invariant 0 <= count <= 31;
        loop assigns x, count;
        loop variant 31 - count; */
    while (count < 31 && !(x & 1)) {
        x >>= 1;
        count++;
    }
    return count;
}

/*@ assigns \result \from x; */
uint64_t __builtin_bswap64(uint64_t x)
{
    uint64_t swapped = 0;
    /*@ loop assigns i, x, swapped;
        loop variant 8 - i; */
    for (int i = 0; i < 8; i++) {
        swapped = swapped << 8 | (x & 0xFF);
        x >>= 8;
    }
    return swapped;
}
