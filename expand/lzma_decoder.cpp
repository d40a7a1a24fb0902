// The LZMA decoder: a range decoder, the adaptive bit model and its trees,
// and the symbol loop over the state machine.
//
// The model is module-level; the range decoder's state is the decoding
// call's own, handed to small inline functions. Built for size, they stay
// functions (one copy of each bit-decoding sequence); built for speed,
// they are inlined and the state lives in registers.
#include "expand/lzma_decoder.h"

#include "expand/byte_stream.h"
#include "expand/lzma_format.h"

static uint16_t probabilities[LZMA_PROBABILITIES];

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    FILE* source;
    int inputEnded;   // a read found the end of the input
};

// The next input byte; past the end, 0xFF, with inputEnded set.
static inline uint32_t nextInputByte(RangeDecoder* rc)
{
    int value = streamReadByte(rc->source);
    if (value < 0)
        rc->inputEnded = 1;
    return (uint32_t)value & 0xFF;
}

static inline void normalize(RangeDecoder* rc)
{
    if (rc->range < LZMA_TOP) {
        rc->range <<= 8;
        rc->code = rc->code << 8 | nextInputByte(rc);
    }
}

// One bit through the adaptive probability at `probability`.
static inline uint32_t decodeBit(RangeDecoder* rc, uint16_t* probability)
{
    uint32_t chance = *probability;
    uint32_t bound = (rc->range >> LZMA_PROBABILITY_BITS) * chance;
    uint32_t bit = rc->code >= bound;
    if (bit) {
        rc->range -= bound;
        rc->code -= bound;
        chance -= chance >> LZMA_MOVE_BITS;
    } else {
        rc->range = bound;
        chance += ((1u << LZMA_PROBABILITY_BITS) - chance) >> LZMA_MOVE_BITS;
    }
    *probability = (uint16_t)chance;
    normalize(rc);
    return bit;
}

// `count` bits of even chance, most significant first.
static inline uint32_t decodeDirectBits(RangeDecoder* rc, int count)
{
    uint32_t value = 0;
    while (count-- > 0) {
        rc->range >>= 1;
        uint32_t bit = rc->code >= rc->range;
        if (bit)
            rc->code -= rc->range;
        value = value << 1 | bit;
        normalize(rc);
    }
    return value;
}

// `count` bits through the tree whose root is tree[1]; the first bit is
// the most significant, or with `reversed` the least.
static inline uint32_t decodeTree(RangeDecoder* rc, uint16_t* tree, int count, int reversed)
{
    uint32_t node = 1;
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
        uint16_t* probability = tree + node;
        node <<= 1;
        if (decodeBit(rc, probability)) {
            node++;
            value |= 1u << i;
        }
    }
    return reversed ? value : node - (1u << count);
}

// A literal through its coder. After a match, each bit is first decoded
// with the probabilities chosen by the same bit of `matchByte` (the byte
// at the last distance), until a bit differs from it.
static inline uint32_t decodeLiteral(RangeDecoder* rc, uint16_t* coder, uint32_t matchByte, int matched)
{
    uint32_t symbol = 1;
    while (matched && symbol < 0x100) {
        uint32_t matchBit = matchByte >> 7 & 1;
        matchByte <<= 1;
        uint16_t* probability = coder + symbol + ((1 + matchBit) << 8);
        symbol <<= 1;
        if (decodeBit(rc, probability))
            symbol++;
        matched = (symbol & 1) == matchBit;
    }
    while (symbol < 0x100) {
        uint16_t* p = coder + symbol;
        symbol <<= 1;
        if (decodeBit(rc, p))
            symbol++;
    }
    return symbol & 0xFF;
}

// A match length less LZMA_MIN_MATCH: 0-7, 8-15 or 16-271.
static inline uint32_t decodeLength(RangeDecoder* rc, uint16_t* coder, uint32_t posState)
{
    uint16_t* tree = coder + LZMA_LENGTH_LOW + (posState << 3);
    uint32_t base = 0;
    int bits = 3;
    if (decodeBit(rc, coder + LZMA_LENGTH_CHOICE)) {
        tree += LZMA_LENGTH_MID - LZMA_LENGTH_LOW;
        base = 8;
        if (decodeBit(rc, coder + LZMA_LENGTH_CHOICE2)) {
            tree = coder + LZMA_LENGTH_HIGH;
            base = 16;
            bits = 8;
        }
    }
    return base + decodeTree(rc, tree, bits, 0);
}

// A match distance less one, for a match of `length` less LZMA_MIN_MATCH:
// a slot, then the slot's low bits.
static inline uint32_t decodeDistance(RangeDecoder* rc, uint32_t length)
{
    uint32_t lengthState = length < LZMA_LENGTH_STATES - 1 ? length : LZMA_LENGTH_STATES - 1;
    uint32_t slot = decodeTree(rc, probabilities + LZMA_SLOT + (lengthState << LZMA_SLOT_BITS), LZMA_SLOT_BITS, 0);
    if (slot < 4)
        return slot;
    int lowBits = (int)(slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << lowBits;
    if (slot < LZMA_END_SLOT_MODEL)
        return distance + decodeTree(rc, probabilities + LZMA_SPECIAL + distance - slot, lowBits, 1);
    distance += decodeDirectBits(rc, lowBits - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
    return distance + decodeTree(rc, probabilities + LZMA_ALIGN, LZMA_ALIGN_BITS, 1);
}

int decodeLzmaPayload(FILE* input, unsigned char* output, uint32_t size)
{
    uint32_t properties = (uint32_t)streamReadByte(input);
    if (properties >= LZMA_PROPERTIES_LIMIT)
        return 0;
    uint32_t lc = properties % 9;
    uint32_t lp = properties / 9 % 5;
    uint32_t pb = properties / 45;
    if (lc + lp > LZMA_LC_LP_MAX)
        return 0;
    for (uint32_t i = 0; i < LZMA_PROBABILITIES; i++)
        probabilities[i] = 1u << (LZMA_PROBABILITY_BITS - 1);
    RangeDecoder decoder = {0xFFFFFFFF, 0, input, 0};
    RangeDecoder* rc = &decoder;
    if (nextInputByte(rc) != 0)
        return 0;
    for (int i = 0; i < 4; i++)
        rc->code = rc->code << 8 | nextInputByte(rc);

    uint32_t position = 0;
    uint32_t state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    while (!rc->inputEnded) {
        uint32_t posState = position & ((1u << pb) - 1);
        if (!decodeBit(rc, probabilities + LZMA_IS_MATCH + (state << 4) + posState)) {
            if (position == size)
                return 0;
            uint32_t previous = position ? output[position - 1] : 0;
            uint16_t* coder = probabilities + LZMA_LITERAL +
                LZMA_LITERAL_CODER * (((position & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)));
            int matched = state >= LZMA_LITERAL_STATES;
            output[position] = (unsigned char)decodeLiteral(rc, coder, matched ? output[position - rep0 - 1] : 0, matched);
            position++;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        uint32_t length;
        if (decodeBit(rc, probabilities + LZMA_IS_REP + state)) {
            if (position == 0)
                return 0;
            if (!decodeBit(rc, probabilities + LZMA_IS_REP_G0 + state)) {
                if (!decodeBit(rc, probabilities + LZMA_IS_REP0_LONG + (state << 4) + posState)) {
                    state = state < LZMA_LITERAL_STATES ? 9 : 11;   // a short rep: one byte
                    length = 1;
                    goto copy;
                }
            } else {
                uint32_t distance;
                if (!decodeBit(rc, probabilities + LZMA_IS_REP_G1 + state)) {
                    distance = rep1;
                } else {
                    if (!decodeBit(rc, probabilities + LZMA_IS_REP_G2 + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = decodeLength(rc, probabilities + LZMA_REP_LENGTH, posState) + LZMA_MIN_MATCH;
            state = state < LZMA_LITERAL_STATES ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = decodeLength(rc, probabilities + LZMA_MATCH_LENGTH, posState);
            state = state < LZMA_LITERAL_STATES ? 7 : 10;
            rep0 = decodeDistance(rc, length);
            if (rep0 == (uint32_t)LZMA_END_DISTANCE)
                return position == size && rc->code == 0 && !rc->inputEnded;
            if (rep0 >= position)
                return 0;
            length += LZMA_MIN_MATCH;
        }
    copy:
        if (length > size - position)
            return 0;
        const unsigned char* from = output + position - rep0 - 1;
        while (length--)
            output[position++] = *from++;
    }
    return 0;
}
