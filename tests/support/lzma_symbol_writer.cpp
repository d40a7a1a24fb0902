// The symbol writer: a range encoder and the model's bookkeeping, written
// from the format's description for the tests.
#include "tests/support/lzma_symbol_writer.h"

#include <stddef.h>

#include "expand/lzma_format.h"

LzmaSymbolWriter::LzmaSymbolWriter(unsigned lc, unsigned lp, unsigned pb)
    : lc(lc), lp(lp), pb(pb),
      probabilities(LZMA_LITERAL + ((size_t)LZMA_LITERAL_CODER << (lc + lp)), 1u << (LZMA_PROBABILITY_BITS - 1))
{
    bytes.push_back((unsigned char)((pb * 5 + lp) * 9 + lc));
}

// Sends out the top byte of `low`, holding back 0xFF bytes (and the one
// before them) until it is known whether a carry reaches them.
void LzmaSymbolWriter::shiftLow()
{
    if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
        unsigned char carry = (unsigned char)(low >> 32);
        unsigned char held = cache;
        do {
            bytes.push_back((unsigned char)(held + carry));
            held = 0xFF;
        } while (--pending != 0);
        cache = (unsigned char)(low >> 24);
    }
    pending++;
    low = (low & 0x00FFFFFF) << 8;
}

void LzmaSymbolWriter::bit(uint16_t* probability, unsigned value)
{
    uint32_t bound = (range >> LZMA_PROBABILITY_BITS) * *probability;
    if (value == 0) {
        range = bound;
        *probability += ((1u << LZMA_PROBABILITY_BITS) - *probability) >> LZMA_MOVE_BITS;
    } else {
        low += bound;
        range -= bound;
        *probability -= *probability >> LZMA_MOVE_BITS;
    }
    while (range < LZMA_TOP) {
        range <<= 8;
        shiftLow();
    }
}

void LzmaSymbolWriter::directBits(uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; i--) {
        range >>= 1;
        if (value >> i & 1)
            low += range;
        while (range < LZMA_TOP) {
            range <<= 8;
            shiftLow();
        }
    }
}

void LzmaSymbolWriter::tree(uint16_t* root, int count, uint32_t value, bool reversed)
{
    uint32_t node = 1;
    for (int i = 0; i < count; i++) {
        unsigned b = reversed ? value >> i & 1 : value >> (count - 1 - i) & 1;
        bit(root + node, b);
        node = node << 1 | b;
    }
}

uint32_t LzmaSymbolWriter::posState() const
{
    return position & ((1u << pb) - 1);
}

void LzmaSymbolWriter::length(uint16_t* coder, uint32_t count)
{
    uint32_t code = count - LZMA_MIN_MATCH;
    if (code < 8) {
        bit(coder + LZMA_LENGTH_CHOICE, 0);
        tree(coder + LZMA_LENGTH_LOW + (posState() << 3), 3, code, false);
    } else if (code < 16) {
        bit(coder + LZMA_LENGTH_CHOICE, 1);
        bit(coder + LZMA_LENGTH_CHOICE2, 0);
        tree(coder + LZMA_LENGTH_MID + (posState() << 3), 3, code - 8, false);
    } else {
        bit(coder + LZMA_LENGTH_CHOICE, 1);
        bit(coder + LZMA_LENGTH_CHOICE2, 1);
        tree(coder + LZMA_LENGTH_HIGH, 8, code - 16, false);
    }
}

void LzmaSymbolWriter::distance(uint32_t distanceLessOne, uint32_t length)
{
    uint32_t lengthCode = length - LZMA_MIN_MATCH;
    uint32_t lengthState = lengthCode < LZMA_LENGTH_STATES ? lengthCode : LZMA_LENGTH_STATES - 1;
    uint32_t slot = distanceLessOne;
    if (distanceLessOne >= 4) {
        int top = 31 - __builtin_clz(distanceLessOne);
        slot = 2 * (uint32_t)top + (distanceLessOne >> (top - 1) & 1);
    }
    tree(&probabilities[LZMA_SLOT + (lengthState << LZMA_SLOT_BITS)], LZMA_SLOT_BITS, slot, false);
    if (slot < 4)
        return;
    int lowBits = (int)(slot >> 1) - 1;
    uint32_t base = (2 | (slot & 1)) << lowBits;
    uint32_t rest = distanceLessOne - base;
    if (slot < LZMA_END_SLOT_MODEL) {
        tree(&probabilities[LZMA_SPECIAL + base - slot], lowBits, rest, true);
        return;
    }
    directBits(rest >> LZMA_ALIGN_BITS, lowBits - LZMA_ALIGN_BITS);
    tree(&probabilities[LZMA_ALIGN], LZMA_ALIGN_BITS, rest & ((1u << LZMA_ALIGN_BITS) - 1), true);
}

void LzmaSymbolWriter::copy(uint32_t back, uint32_t count)
{
    steps.push_back({back, count, 0});
    for (uint32_t i = 0; i < count; i++) {
        size_t size = produced.size();
        produced.push_back(back <= size ? produced[size - back] : 0);
    }
    position += count;
}

void LzmaSymbolWriter::literal(unsigned char value)
{
    bit(&probabilities[LZMA_IS_MATCH + (state << 4) + posState()], 0);
    uint32_t previous = position ? produced[position - 1] : 0;
    uint16_t* coder = &probabilities[LZMA_LITERAL +
        LZMA_LITERAL_CODER * (((position & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)))];
    bool matched = state >= LZMA_LITERAL_STATES;
    uint32_t matchByte = matched && reps[0] < position ? produced[position - reps[0] - 1] : 0;
    uint32_t symbol = 1;
    for (int i = 7; i >= 0; i--) {
        unsigned b = value >> i & 1;
        if (matched) {
            unsigned matchBit = matchByte >> i & 1;
            bit(coder + ((1 + matchBit) << 8) + symbol, b);
            matched = matchBit == b;
        } else {
            bit(coder + symbol, b);
        }
        symbol = symbol << 1 | b;
    }
    state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    steps.push_back({0, 1, value});
    produced.push_back(value);
    position++;
}

void LzmaSymbolWriter::literals(const std::vector<unsigned char>& values)
{
    for (unsigned char value : values)
        literal(value);
}

void LzmaSymbolWriter::match(uint32_t back, uint32_t matchLength)
{
    bit(&probabilities[LZMA_IS_MATCH + (state << 4) + posState()], 1);
    bit(&probabilities[LZMA_IS_REP + state], 0);
    length(&probabilities[LZMA_MATCH_LENGTH], matchLength);
    distance(back - 1, matchLength);
    reps[3] = reps[2];
    reps[2] = reps[1];
    reps[1] = reps[0];
    reps[0] = back - 1;
    state = state < LZMA_LITERAL_STATES ? 7 : 10;
    copy(back, matchLength);
}

void LzmaSymbolWriter::repeat(int index, uint32_t matchLength)
{
    bit(&probabilities[LZMA_IS_MATCH + (state << 4) + posState()], 1);
    bit(&probabilities[LZMA_IS_REP + state], 1);
    bit(&probabilities[LZMA_IS_REP_G0 + state], index != 0);
    if (index == 0) {
        bit(&probabilities[LZMA_IS_REP0_LONG + (state << 4) + posState()], 1);
    } else {
        bit(&probabilities[LZMA_IS_REP_G1 + state], index != 1);
        if (index != 1)
            bit(&probabilities[LZMA_IS_REP_G2 + state], index != 2);
    }
    uint32_t chosen = reps[index];
    for (int i = index; i > 0; i--)
        reps[i] = reps[i - 1];
    reps[0] = chosen;
    length(&probabilities[LZMA_REP_LENGTH], matchLength);
    state = state < LZMA_LITERAL_STATES ? 8 : 11;
    copy(chosen + 1, matchLength);
}

void LzmaSymbolWriter::shortRepeat()
{
    bit(&probabilities[LZMA_IS_MATCH + (state << 4) + posState()], 1);
    bit(&probabilities[LZMA_IS_REP + state], 1);
    bit(&probabilities[LZMA_IS_REP_G0 + state], 0);
    bit(&probabilities[LZMA_IS_REP0_LONG + (state << 4) + posState()], 0);
    state = state < LZMA_LITERAL_STATES ? 9 : 11;
    copy(reps[0] + 1, 1);
}

void LzmaSymbolWriter::endMarker()
{
    bit(&probabilities[LZMA_IS_MATCH + (state << 4) + posState()], 1);
    bit(&probabilities[LZMA_IS_REP + state], 0);
    length(&probabilities[LZMA_MATCH_LENGTH], LZMA_MIN_MATCH);
    distance(0xFFFFFFFF, LZMA_MIN_MATCH);
    steps.push_back({0xFFFFFFFF, 0, 0});
}

std::vector<unsigned char> LzmaSymbolWriter::finish()
{
    for (int i = 0; i < 5; i++)
        shiftLow();
    return bytes;
}
