// The LZMA range coder's encoding side: adaptive binary probabilities of
// 11 bits, bits of fixed probability one half ("direct" bits), and the
// carry handling that lets a byte already decided be changed by a later
// addition. The first byte written is always 0.
#ifndef QEL_RANGE_ENCODER_H
#define QEL_RANGE_ENCODER_H

#include <stdint.h>

#include <vector>

enum {
    PROBABILITY_BITS = 11,
    PROBABILITY_ONE = 1 << PROBABILITY_BITS,
    PROBABILITY_HALF = PROBABILITY_ONE / 2,
    PROBABILITY_SHIFT = 5,     // how fast a probability adapts
    RANGE_TOP = 1u << 24
};

typedef uint16_t Probability;

struct RangeEncoder {
    uint64_t low;
    uint32_t range;
    unsigned char cache;        // the last byte decided but for a carry
    uint64_t pending;           // cache plus the 0xFF bytes behind it
    std::vector<unsigned char>* out;
};

inline void startRangeEncoder(RangeEncoder* encoder, std::vector<unsigned char>* out)
{
    encoder->low = 0;
    encoder->range = 0xFFFFFFFFu;
    encoder->cache = 0;
    encoder->pending = 1;
    encoder->out = out;
}

// Moves the top byte of `low` out, holding it while a carry may still
// change it.
inline void shiftLow(RangeEncoder* encoder)
{
    if ((uint32_t)encoder->low < 0xFF000000u || (encoder->low >> 32) != 0) {
        unsigned char carry = (unsigned char)(encoder->low >> 32);
        unsigned char byte = encoder->cache;
        do {
            encoder->out->push_back((unsigned char)(byte + carry));
            byte = 0xFF;
        } while (--encoder->pending != 0);
        encoder->cache = (unsigned char)(encoder->low >> 24);
    }
    encoder->pending++;
    encoder->low = (encoder->low & 0x00FFFFFFu) << 8;
}

inline void normalizeRange(RangeEncoder* encoder)
{
    while (encoder->range < RANGE_TOP) {
        encoder->range <<= 8;
        shiftLow(encoder);
    }
}

inline void encodeBit(RangeEncoder* encoder, Probability* probability, uint32_t bit)
{
    uint32_t bound = (encoder->range >> PROBABILITY_BITS) * *probability;
    if (bit == 0) {
        encoder->range = bound;
        *probability = (Probability)(*probability + ((PROBABILITY_ONE - *probability) >> PROBABILITY_SHIFT));
    } else {
        encoder->low += bound;
        encoder->range -= bound;
        *probability = (Probability)(*probability - (*probability >> PROBABILITY_SHIFT));
    }
    normalizeRange(encoder);
}

// The `count` low bits of `value`, highest first, each of probability 1/2.
inline void encodeDirectBits(RangeEncoder* encoder, uint32_t value, unsigned count)
{
    while (count--) {
        encoder->range >>= 1;
        if ((value >> count) & 1)
            encoder->low += encoder->range;
        normalizeRange(encoder);
    }
}

// A symbol of `count` bits through a tree of 2^count probabilities,
// highest bit first.
inline void encodeBitTree(RangeEncoder* encoder, Probability* tree, uint32_t symbol, unsigned count)
{
    uint32_t node = 1;
    while (count--) {
        uint32_t bit = (symbol >> count) & 1;
        encodeBit(encoder, tree + node, bit);
        node = (node << 1) | bit;
    }
}

// The same, lowest bit first.
inline void encodeReverseBitTree(RangeEncoder* encoder, Probability* tree, uint32_t symbol, unsigned count)
{
    uint32_t node = 1;
    while (count--) {
        uint32_t bit = symbol & 1;
        symbol >>= 1;
        encodeBit(encoder, tree + node, bit);
        node = (node << 1) | bit;
    }
}

// Writes out what `low` still holds; the stream is complete after this.
inline void finishRangeEncoder(RangeEncoder* encoder)
{
    for (int i = 0; i < 5; i++)
        shiftLow(encoder);
}

#endif
