// How far two byte sequences agree: the match finders' inner comparison,
// for the LZSS and the LZMA encoder alike.
#ifndef QEL_COMMON_LENGTH_H
#define QEL_COMMON_LENGTH_H

#include <stdint.h>
#include <string.h>

// How many bytes of `a` and `b` agree, up to `limit`, given that the first
// `length` do. Eight bytes are compared at a time where the machine is
// little-endian (the lowest differing byte of two words is the first);
// neither side is read past `limit`.
inline uint32_t commonLength(const unsigned char* a, const unsigned char* b, uint32_t length, uint32_t limit)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (length + 8 <= limit) {
        uint64_t left, right;
        memcpy(&left, a + length, 8);
        memcpy(&right, b + length, 8);
        uint64_t difference = left ^ right;
        if (difference)
            return length + (uint32_t)(__builtin_ctzll(difference) >> 3);
        length += 8;
    }
#endif
    while (length < limit && a[length] == b[length])
        length++;
    return length;
}

#endif
