// The LZMA encoder's prices; see lzma_prices.h.
#include "encode/lzma_prices.h"

#include <string.h>

uint32_t bitPriceTable[PROBABILITY_ONE];

// log2(x) in fixed point with `fraction` bits, for 1 <= x < 2^16, by
// squaring: each squaring of a mantissa in [1, 2) doubles its logarithm,
// so whether it reaches 2 is the next bit.
static uint32_t fixedLog2(uint32_t x, unsigned fraction)
{
    uint32_t whole = 31 - (uint32_t)__builtin_clz(x);
    uint64_t mantissa = (uint64_t)x << (30 - whole);      // 1.0 = 2^30
    uint32_t result = whole;
    for (unsigned i = 0; i < fraction; i++) {
        mantissa = (mantissa * mantissa) >> 30;
        result <<= 1;
        if (mantissa >= (1ull << 31)) {
            mantissa >>= 1;
            result |= 1;
        }
    }
    return result;
}

void initBitPrices(void)
{
    const unsigned extra = 4;   // worked out finer, then rounded
    uint32_t top = (uint32_t)PROBABILITY_BITS << (PRICE_FRACTION_BITS + extra);
    for (uint32_t p = 1; p < PROBABILITY_ONE; p++) {
        uint32_t price = top - fixedLog2(p, PRICE_FRACTION_BITS + extra);
        bitPriceTable[p] = (price + (1u << (extra - 1))) >> extra;
    }
    bitPriceTable[0] = bitPriceTable[1];
}

static uint32_t reverseBitTreePrice(const Probability* tree, uint32_t symbol, unsigned count)
{
    uint32_t price = 0;
    uint32_t node = 1;
    while (count--) {
        uint32_t bit = symbol & 1;
        symbol >>= 1;
        price += bitPrice(tree[node], bit);
        node = (node << 1) | bit;
    }
    return price;
}

uint32_t literalPrice(const Probability* probabilities, uint32_t byte, uint32_t matchByte, int matched)
{
    uint32_t price = 0;
    uint32_t node = 1;
    int bit = 7;
    if (matched) {
        for (; bit >= 0; bit--) {
            uint32_t matchBit = (matchByte >> bit) & 1;
            uint32_t value = (byte >> bit) & 1;
            price += bitPrice(probabilities[((1 + matchBit) << 8) + node], value);
            node = (node << 1) | value;
            if (matchBit != value) {
                bit--;
                break;
            }
        }
    }
    for (; bit >= 0; bit--) {
        uint32_t value = (byte >> bit) & 1;
        price += bitPrice(probabilities[node], value);
        node = (node << 1) | value;
    }
    return price;
}

// The prices of every symbol of a `count`-bit tree, plus `base`: each
// node's path price is its parent's plus the bit that leads to it.
static void fillBitTreePrices(const Probability* tree, unsigned count, uint32_t base, uint32_t* prices)
{
    uint32_t path[2 << LZMA_HIGH_LENGTH_BITS];
    path[1] = base;
    uint32_t end = 2u << count;
    for (uint32_t node = 2; node < end; node++)
        path[node] = path[node >> 1] + bitPrice(tree[node >> 1], node & 1);
    for (uint32_t symbol = 0; symbol < (1u << count); symbol++)
        prices[symbol] = path[(1u << count) + symbol];
}

static void fillLengthPrices(uint32_t table[][LZMA_LENGTH_SYMBOLS], const LzmaLengthModel* lengths,
                             unsigned positionStates)
{
    uint32_t low = bitPrice(lengths->choice, 0);
    uint32_t mid = bitPrice(lengths->choice, 1) + bitPrice(lengths->choice2, 0);
    uint32_t high = bitPrice(lengths->choice, 1) + bitPrice(lengths->choice2, 1);
    uint32_t highPrices[1 << LZMA_HIGH_LENGTH_BITS];
    fillBitTreePrices(lengths->high, LZMA_HIGH_LENGTH_BITS, high, highPrices);
    for (unsigned posState = 0; posState < positionStates; posState++) {
        uint32_t* prices = table[posState];
        fillBitTreePrices(lengths->low[posState], LZMA_LOW_LENGTH_BITS, low, prices);
        fillBitTreePrices(lengths->mid[posState], LZMA_MID_LENGTH_BITS, mid, prices + LZMA_LOW_LENGTHS);
        memcpy(prices + LZMA_LOW_LENGTHS + LZMA_MID_LENGTHS, highPrices, sizeof highPrices);
    }
}

void refreshLengthPrices(uint32_t table[][LZMA_LENGTH_SYMBOLS], const LzmaLengthModel* lengths,
                         const LzmaModel* model)
{
    fillLengthPrices(table, lengths, 1u << model->positionBits);
}

void refreshDistancePrices(LzmaPrices* prices, const LzmaModel* model)
{
    for (uint32_t i = 0; i < LZMA_ALIGN_SIZE; i++)
        prices->align[i] = reverseBitTreePrice(model->align, i, LZMA_ALIGN_BITS);
    // The footer bits of the distances below LZMA_FULL_DISTANCES, the same
    // in every length context.
    uint32_t footers[LZMA_FULL_DISTANCES];
    for (uint32_t distance = 0; distance < LZMA_FULL_DISTANCES; distance++) {
        uint32_t slot = distanceSlot(distance);
        footers[distance] = 0;
        if (slot >= LZMA_START_MODEL_SLOT) {
            unsigned footerBits = (slot >> 1) - 1;
            uint32_t base = (2 | (slot & 1)) << footerBits;
            footers[distance] = reverseBitTreePrice(model->special + base - slot - 1, distance - base, footerBits);
        }
    }
    for (uint32_t context = 0; context < LZMA_LENGTH_STATES; context++) {
        uint32_t* slots = prices->slot[context];
        fillBitTreePrices(model->slot[context], LZMA_SLOT_BITS, 0, slots);
        for (uint32_t slot = LZMA_END_MODEL_SLOT; slot < LZMA_SLOTS; slot++)
            slots[slot] += ((slot >> 1) - 1 - LZMA_ALIGN_BITS) << PRICE_FRACTION_BITS;
        uint32_t* distances = prices->distance[context];
        for (uint32_t distance = 0; distance < LZMA_START_MODEL_SLOT; distance++)
            distances[distance] = slots[distance];
        for (uint32_t slot = LZMA_START_MODEL_SLOT; slot < LZMA_END_MODEL_SLOT; slot++) {
            unsigned footerBits = (slot >> 1) - 1;
            uint32_t base = (2 | (slot & 1)) << footerBits;
            for (uint32_t distance = base; distance < base + (1u << footerBits); distance++)
                distances[distance] = slots[slot] + footers[distance];
        }
    }
}
