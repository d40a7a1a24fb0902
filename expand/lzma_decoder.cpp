// The LZMA decoder: a range decoder, the adaptive bit model and its trees,
// and the symbol loop over the state machine.
//
// The model is module-level, its probabilities named by their index (a
// constant at most call sites, where an address would be relocated); the
// range decoder's state is the decoding call's own, handed to small inline
// functions. Built for size, they stay functions (one copy of each
// bit-decoding sequence); built for speed, they are inlined and the state
// lives in registers. The trees take a
// decoded bit only in a branch (`if (decodeBit(...)) node++`), never as a
// value: the next probability's address then follows the predicted
// branch instead of waiting for the comparison, which makes the decoder
// built for speed about a tenth faster.
#include "expand/lzma_decoder.h"

#include "expand/byte_stream.h"
#include "expand/lzma_format.h"

uint16_t lzmaProbabilities[LZMA_PROBABILITIES];

// Takes the next input byte into the code when the range has narrowed
// below LZMA_TOP. Past the end of the input the byte reads as 0xFF, and
// inputEnded is set.
/*@ requires \valid(rc);
    assigns rc->range, rc->code, rc->inputEnded; */
static inline void normalize(RangeDecoder* rc)
{
    if (rc->range < LZMA_TOP) {
        int value = streamReadByte(rc->source);
        if (value < 0)
            rc->inputEnded = 1;
        rc->range <<= 8;
        rc->code = rc->code << 8 | (uint8_t)value;
    }
}

// One bit through the adaptive probability lzmaProbabilities[at].
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[at]; */
static inline uint32_t decodeBit(RangeDecoder* rc, uint32_t at)
{
    uint16_t* probability = lzmaProbabilities + at;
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
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeDirectBits(RangeDecoder* rc, int count)
{
    uint32_t value = 0;
    /*@ loop invariant 0 <= count;
        loop assigns count, value, *rc;
        loop variant count; */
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

// `count` bits through the tree whose root is lzmaProbabilities[tree + 1];
// the first bit is the most significant, or with `reversed` the least.
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeTree(RangeDecoder* rc, uint32_t tree, int count, int reversed)
{
    uint32_t node = 1;
    uint32_t value = 0;
    /*@ loop assigns i, node, value, *rc, lzmaProbabilities[..];
        loop variant count - i; */
    for (int i = 0; i < count; i++) {
        uint32_t probability = tree + node;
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
// at the last distance): `offset` is 0x100 while the bits agree, and 0
// from the first that does not (and throughout after a literal).
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeLiteral(RangeDecoder* rc, uint32_t coder, uint32_t matchByte, uint32_t offset)
{
    uint32_t symbol = 1;
    /*@ loop invariant 1 <= symbol < 0x100;
        loop assigns symbol, matchByte, offset, *rc, lzmaProbabilities[..];
        loop variant 0x100 - symbol; */
    do {
        matchByte <<= 1;
        uint32_t matchBit = matchByte & offset;
        uint32_t probability = coder + offset + matchBit + symbol;
        symbol <<= 1;
        if (decodeBit(rc, probability)) {
            symbol++;
            offset &= matchBit;
        } else {
            offset &= ~matchBit;
        }
    } while (symbol < 0x100);
    return symbol & 0xFF;
}

// A literal at `coder`, after a match when `matched` (`matchByte` is then
// the byte at the last distance; it counts for nothing otherwise). Built for speed, a literal after a
// literal goes through the plain tree: without the matched coder's
// offsets, each bit's probability waits on a shorter chain.
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeAnyLiteral(RangeDecoder* rc, uint32_t coder, int matched, uint32_t matchByte)
{
#if !defined(__OPTIMIZE_SIZE__)
    if (!matched)
        return decodeTree(rc, coder, 8, 0);
    return decodeLiteral(rc, coder, matchByte, 0x100);
#else
    return decodeLiteral(rc, coder, matchByte, matched ? 0x100 : 0);
#endif
}

// Copies the 8 bytes of `output` from index `from` on to index `to` on,
// all read before any is written: the compiler makes it one load and one
// store.
/*@ requires to + 7 <= 0xFFFFFFFF && from + 7 <= 0xFFFFFFFF;
    requires \valid(output + (to .. to + 7)) && \valid_read(output + (from .. from + 7));
    requires \initialized(output + (from .. from + 7));
    assigns output[to .. to + 7];
    ensures \initialized(output + (to .. to + 7)); */
static inline void copyEight(unsigned char* output, uint32_t to, uint32_t from)
{
    const unsigned char* source = output + from;
    unsigned char* target = output + to;
    unsigned char b0 = source[0], b1 = source[1], b2 = source[2], b3 = source[3];
    unsigned char b4 = source[4], b5 = source[5], b6 = source[6], b7 = source[7];
    target[0] = b0;
    target[1] = b1;
    target[2] = b2;
    target[3] = b3;
    target[4] = b4;
    target[5] = b5;
    target[6] = b6;
    target[7] = b7;
}

// A match length less LZMA_MIN_MATCH: 0-7, 8-15 or 16-271.
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeLength(RangeDecoder* rc, uint32_t coder, uint32_t posState)
{
    uint32_t tree = coder + LZMA_LENGTH_LOW + (posState << 3);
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
/*@ requires \valid(rc);
    assigns *rc, lzmaProbabilities[..]; */
static inline uint32_t decodeDistance(RangeDecoder* rc, uint32_t length)
{
    uint32_t lengthState = length < LZMA_LENGTH_STATES - 1 ? length : LZMA_LENGTH_STATES - 1;
    uint32_t slot = decodeTree(rc, LZMA_SLOT + (lengthState << LZMA_SLOT_BITS), LZMA_SLOT_BITS, 0);
    //@ split slot;
    if (slot < 4)
        return slot;
    int lowBits = (int)(slot >> 1) - 1;
    uint32_t distance = (2 | (slot & 1)) << lowBits;
    if (slot < LZMA_END_SLOT_MODEL)
        return distance + decodeTree(rc, LZMA_SPECIAL + distance - slot, lowBits, 1);
    distance += decodeDirectBits(rc, lowBits - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
    return distance + decodeTree(rc, LZMA_ALIGN, LZMA_ALIGN_BITS, 1);
}

/*@ requires \valid(rc);
    requires contexts <= LZMA_PROBABILITIES;
    assigns *rc, lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1]; */
int startRangeDecoder(RangeDecoder* rc, uint32_t contexts)
{
    /*@ loop assigns i, lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
        loop variant contexts - i; */
    for (uint32_t i = 0; i < contexts; i++)
        lzmaProbabilities[i] = 1u << (LZMA_PROBABILITY_BITS - 1);
    // Five code bytes, the first zero (it is the top byte of the code when
    // the fifth comes in); a missing byte reads as 0xFF and marks the input
    // ended.
    rc->range = 0;
    rc->code = 0;
    /*@ loop assigns i, *rc;
        loop variant 5 - i; */
    for (int i = 0; i < 5; i++) {
        if (rc->code >> 24)
            return 0;
        normalize(rc);
    }
    rc->range = 0xFFFFFFFF;
    return 1;
}

// Never folded into its caller: in a program compiled whole, the caller's
// large frame would put the decoder's locals beyond one-byte offsets.
/*@ requires \valid(output + (0 .. (integer)size - 1));
    requires \separated(output + (0 .. (integer)size - 1), lzmaProbabilities + (0 .. LZMA_PROBABILITIES - 1));
    assigns output[0 .. (integer)size - 1], lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
    ensures filled: \result != 0 ==> \initialized(output + (0 .. (integer)size - 1)); */
__attribute__((noinline)) int decodeLzmaPayload(FILE* input, unsigned char* output, uint32_t size)
{
    // The properties byte (a missing one reads as 0xFF), then the range
    // decoder's start.
    RangeDecoder decoder = {0, 0, input, 0};
    RangeDecoder* rc = &decoder;
    normalize(rc);
    uint32_t properties = rc->code;
    if (properties >= LZMA_PROPERTIES_LIMIT)
        return 0;
    uint32_t lc = properties % 9;
    uint32_t lp = properties / 9 % 5;
    uint32_t pb = properties / 45;
    if (lc + lp > LZMA_LC_LP_MAX)
        return 0;
    //@ split lc;
    if (!startRangeDecoder(rc, LZMA_PROBABILITIES))
        return 0;

    uint32_t position = 0;
    uint32_t state = 0;
    uint32_t reps[4] = {0, 0, 0, 0};   // the last four distances less one, the last first
    // What keeps every access to `output` within it: no byte past `size`,
    // and no distance reaching before the first byte.
    /*@ loop invariant position <= size;
        loop invariant filled: \initialized(output + (0 .. (integer)position - 1));
        loop invariant position == 0 ==> state == 0 && \forall integer k; 0 <= k < 4 ==> reps[k] == 0;
        loop invariant position > 0 ==> \forall integer k; 0 <= k < 4 ==> reps[k] < position;
        loop assigns position, state, reps[0 .. 3], decoder, lzmaProbabilities[..], output[0 .. (integer)size - 1]; */
    while (!rc->inputEnded) {
        uint32_t posState = position & ((1u << pb) - 1);
        if (!decodeBit(rc, LZMA_IS_MATCH + (state << 4) + posState)) {
            if (position == size)
                return 0;
            uint32_t previous = position ? output[position - 1] : 0;
            uint32_t coder = LZMA_LITERAL +
                LZMA_LITERAL_CODER * (((position & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)));
            int matched = state >= LZMA_LITERAL_STATES;
            output[position] = (unsigned char)decodeAnyLiteral(rc, coder, matched,
                                                               matched ? output[position - reps[0] - 1] : 0);
            position++;
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        uint32_t length = 1;
        uint32_t index = 3;
        uint32_t kind = 7;
        if (decodeBit(rc, LZMA_IS_REP + state)) {
            if (position == 0)
                return 0;
            index = 0;
            /*@ loop invariant index <= 3;
                loop assigns index, decoder, lzmaProbabilities[..];
                loop variant 3 - index; */
            while (index < 3 && decodeBit(rc, LZMA_IS_REP_G0 + index * LZMA_STATES + state))
                index++;
            kind = 9;
            if (index || decodeBit(rc, LZMA_IS_REP0_LONG + (state << 4) + posState)) {
                length = decodeLength(rc, LZMA_REP_LENGTH, posState) + LZMA_MIN_MATCH;
                kind = 8;
            }
        } else {
            length = decodeLength(rc, LZMA_MATCH_LENGTH, posState);
            reps[3] = decodeDistance(rc, length);
            if (reps[3] == (uint32_t)LZMA_END_DISTANCE)
                return position == size && rc->code == 0 && !rc->inputEnded;
            if (reps[3] >= position)
                return 0;
            length += LZMA_MIN_MATCH;
        }
        // reps[index] moves to the front, the ones before it one place on.
        uint32_t distance = reps[index];
        /*@ loop invariant i <= index + 1 && distance < position;
            loop invariant \forall integer k; 0 <= k < 4 ==> reps[k] < position;
            loop assigns i, distance, reps[0 .. 3];
            loop variant index + 1 - i; */
        for (uint32_t i = 0; i <= index; i++) {
            uint32_t moved = reps[i];
            reps[i] = distance;
            distance = moved;
        }
        state = state < LZMA_LITERAL_STATES ? kind : kind == 7 ? 10 : 11;
        if (length > size - position)
            return 0;
        const unsigned char* from = output + position - distance - 1;
#if !defined(__OPTIMIZE_SIZE__)
        // Built for speed, a match from 8 or more bytes back goes 8 bytes at
        // a time while 8 bytes of room follow it: each chunk reads only
        // bytes written before it, and the last may run on past the match
        // into bytes that later symbols overwrite. Nothing is then left for
        // the copy byte by byte.
        if (distance >= 7 && size - position - length >= 8) {
            /*@ loop invariant i <= length + 7;
                loop invariant filled: \initialized(output + (0 .. (integer)position + i - 1));
                loop assigns i, output[0 .. (integer)size - 1];
                loop variant length - i; */
            for (uint32_t i = 0; i < length; i += 8)
                copyEight(output, position + i, position - distance - 1 + i);
            //@ assert match_filled: \initialized(output + (0 .. (integer)position + length - 1));
            position += length;
            from += length;
            length = 0;
        }
#endif
        /*@ loop invariant from == output + ((integer)position - distance - 1) && position + length <= size;
            loop invariant \at(position, LoopEntry) <= position && distance < position;
            loop invariant filled: \initialized(output + (0 .. (integer)position - 1));
            loop assigns length, position, from, output[0 .. (integer)size - 1];
            loop variant length; */
        while (length--)
            output[position++] = *from++;
    }
    return 0;
}

/*@ requires \valid(rc);
    requires context < LZMA_PROBABILITIES;
    assigns *rc, lzmaProbabilities[context]; */
uint32_t decodeChoice(RangeDecoder* rc, uint32_t context)
{
    return decodeBit(rc, context);
}
