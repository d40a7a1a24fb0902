// The LZMA decoder: a range decoder, the adaptive bit model and its trees,
// and the symbol loop over the state machine.
//
// The range decoder's state and the model are module-level, so the small
// functions below share them without passing them around; the stub then
// keeps one copy of each bit-decoding sequence.
#include "expand/lzma_decoder.h"

#include "expand/byte_stream.h"
#include "expand/lzma_format.h"

static uint16_t probabilities[LZMA_PROBABILITIES];
static FILE* source;
static uint32_t range;
static uint32_t code;
static int inputEnded;   // a read found the end of the input

// The next input byte; past the end, 0xFF, with inputEnded set.
static uint32_t nextInputByte()
{
    int value = streamReadByte(source);
    if (value < 0)
        inputEnded = 1;
    return (uint32_t)value & 0xFF;
}

static void normalize()
{
    if (range < LZMA_TOP) {
        range <<= 8;
        code = code << 8 | nextInputByte();
    }
}

// One bit through the adaptive probability at `probability`.
static uint32_t decodeBit(uint16_t* probability)
{
    uint32_t chance = *probability;
    uint32_t bound = (range >> LZMA_PROBABILITY_BITS) * chance;
    uint32_t bit = code >= bound;
    if (bit) {
        range -= bound;
        code -= bound;
        chance -= chance >> LZMA_MOVE_BITS;
    } else {
        range = bound;
        chance += ((1u << LZMA_PROBABILITY_BITS) - chance) >> LZMA_MOVE_BITS;
    }
    *probability = (uint16_t)chance;
    normalize();
    return bit;
}

// `count` bits of even chance, most significant first.
static uint32_t decodeDirectBits(int count)
{
    uint32_t value = 0;
    while (count-- > 0) {
        range >>= 1;
        uint32_t bit = code >= range;
        if (bit)
            code -= range;
        value = value << 1 | bit;
        normalize();
    }
    return value;
}

// `count` bits through the tree whose root is tree[1]; the first bit is
// the most significant, or with `reversed` the least.
static uint32_t decodeTree(uint16_t* tree, int count, int reversed)
{
    uint32_t node = 1;
    uint32_t value = 0;
    for (int i = 0; i < count; i++) {
        uint32_t bit = decodeBit(tree + node);
        node = node << 1 | bit;
        value |= bit << i;
    }
    return reversed ? value : node - (1u << count);
}

// A literal through its coder. After a match, each bit is first decoded
// with the probabilities chosen by the same bit of `matchByte` (the byte
// at the last distance), until a bit differs from it.
static uint32_t decodeLiteral(uint16_t* coder, uint32_t matchByte, int matched)
{
    uint32_t symbol = 1;
    do {
        uint32_t matchBit = matchByte >> 7 & 1;
        matchByte <<= 1;
        uint32_t bit = decodeBit(coder + symbol + (matched ? (1 + matchBit) << 8 : 0));
        symbol = symbol << 1 | bit;
        if (bit != matchBit)
            matched = 0;
    } while (symbol < 0x100);
    return symbol & 0xFF;
}

// A match length less LZMA_MIN_MATCH: 0-7, 8-15 or 16-271.
static uint32_t decodeLength(uint16_t* coder, uint32_t posState)
{
    uint16_t* tree = coder + LZMA_LENGTH_LOW + (posState << 3);
    uint32_t base = 0;
    int bits = 3;
    if (decodeBit(coder + LZMA_LENGTH_CHOICE)) {
        tree += LZMA_LENGTH_MID - LZMA_LENGTH_LOW;
        base = 8;
        if (decodeBit(coder + LZMA_LENGTH_CHOICE2)) {
            tree = coder + LZMA_LENGTH_HIGH;
            base = 16;
            bits = 8;
        }
    }
    return base + decodeTree(tree, bits, 0);
}

// A match distance less one, for a match of `length` less LZMA_MIN_MATCH:
// a slot, then the slot's low bits.
static uint32_t decodeDistance(uint32_t length)
{
    uint32_t lengthState = length < LZMA_LENGTH_STATES - 1 ? length : LZMA_LENGTH_STATES - 1;
    uint32_t slot = decodeTree(probabilities + LZMA_SLOT + (lengthState << LZMA_SLOT_BITS), LZMA_SLOT_BITS, 0);
    if (slot < 4)
        return slot;
    int lowBits = (int)(slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << lowBits;
    if (slot < LZMA_END_SLOT_MODEL)
        return distance + decodeTree(probabilities + LZMA_SPECIAL + distance - slot, lowBits, 1);
    distance += decodeDirectBits(lowBits - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
    return distance + decodeTree(probabilities + LZMA_ALIGN, LZMA_ALIGN_BITS, 1);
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
    source = input;
    inputEnded = 0;
    range = 0xFFFFFFFF;
    if (nextInputByte() != 0)
        return 0;
    code = 0;
    for (int i = 0; i < 4; i++)
        code = code << 8 | nextInputByte();

    uint32_t position = 0;
    uint32_t state = 0;
    uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    while (!inputEnded) {
        uint32_t posState = position & ((1u << pb) - 1);
        if (!decodeBit(probabilities + LZMA_IS_MATCH + (state << 4) + posState)) {
            if (position == size)
                return 0;
            uint32_t previous = position ? output[position - 1] : 0;
            uint16_t* coder = probabilities + LZMA_LITERAL +
                LZMA_LITERAL_CODER * (((position & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)));
            int matched = state >= LZMA_LITERAL_STATES;
            output[position] = (unsigned char)decodeLiteral(coder, matched ? output[position - rep0 - 1] : 0, matched);
            position++;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        uint32_t length;
        if (decodeBit(probabilities + LZMA_IS_REP + state)) {
            if (position == 0)
                return 0;
            if (!decodeBit(probabilities + LZMA_IS_REP_G0 + state)) {
                if (!decodeBit(probabilities + LZMA_IS_REP0_LONG + (state << 4) + posState)) {
                    state = state < LZMA_LITERAL_STATES ? 9 : 11;   // a short rep: one byte
                    length = 1;
                    goto copy;
                }
            } else {
                uint32_t distance;
                if (!decodeBit(probabilities + LZMA_IS_REP_G1 + state)) {
                    distance = rep1;
                } else {
                    if (!decodeBit(probabilities + LZMA_IS_REP_G2 + state)) {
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
            length = decodeLength(probabilities + LZMA_REP_LENGTH, posState) + LZMA_MIN_MATCH;
            state = state < LZMA_LITERAL_STATES ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = decodeLength(probabilities + LZMA_MATCH_LENGTH, posState);
            state = state < LZMA_LITERAL_STATES ? 7 : 10;
            rep0 = decodeDistance(length);
            if (rep0 == (uint32_t)LZMA_END_DISTANCE)
                return position == size && code == 0 && !inputEnded;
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
