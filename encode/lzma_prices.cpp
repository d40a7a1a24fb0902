// The LZMA encoder's prices; see lzma_prices.h.
#include "encode/lzma_prices.h"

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

static uint32_t bitTreePrice(const Probability* tree, uint32_t symbol, unsigned count)
{
    uint32_t price = 0;
    uint32_t node = 1;
    while (count--) {
        uint32_t bit = (symbol >> count) & 1;
        price += bitPrice(tree[node], bit);
        node = (node << 1) | bit;
    }
    return price;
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

static void fillLengthPrices(uint32_t table[][LZMA_LENGTH_SYMBOLS], const LzmaLengthModel* lengths,
                             unsigned positionStates)
{
    uint32_t low = bitPrice(lengths->choice, 0);
    uint32_t mid = bitPrice(lengths->choice, 1) + bitPrice(lengths->choice2, 0);
    uint32_t high = bitPrice(lengths->choice, 1) + bitPrice(lengths->choice2, 1);
    uint32_t highPrices[1 << LZMA_HIGH_LENGTH_BITS];
    for (uint32_t symbol = 0; symbol < (1u << LZMA_HIGH_LENGTH_BITS); symbol++)
        highPrices[symbol] = high + bitTreePrice(lengths->high, symbol, LZMA_HIGH_LENGTH_BITS);
    for (unsigned posState = 0; posState < positionStates; posState++) {
        uint32_t* prices = table[posState];
        for (uint32_t symbol = 0; symbol < LZMA_LOW_LENGTHS; symbol++)
            prices[symbol] = low + bitTreePrice(lengths->low[posState], symbol, LZMA_LOW_LENGTH_BITS);
        for (uint32_t symbol = 0; symbol < LZMA_MID_LENGTHS; symbol++)
            prices[LZMA_LOW_LENGTHS + symbol] =
                mid + bitTreePrice(lengths->mid[posState], symbol, LZMA_MID_LENGTH_BITS);
        for (uint32_t symbol = 0; symbol < (1u << LZMA_HIGH_LENGTH_BITS); symbol++)
            prices[LZMA_LOW_LENGTHS + LZMA_MID_LENGTHS + symbol] = highPrices[symbol];
    }
}

void refreshLengthPrices(LzmaPrices* prices, const LzmaModel* model)
{
    unsigned positionStates = 1u << model->positionBits;
    fillLengthPrices(prices->matchLength, &model->matchLength, positionStates);
    fillLengthPrices(prices->repLength, &model->repLength, positionStates);
}

void refreshDistancePrices(LzmaPrices* prices, const LzmaModel* model)
{
    for (uint32_t i = 0; i < LZMA_ALIGN_SIZE; i++)
        prices->align[i] = reverseBitTreePrice(model->align, i, LZMA_ALIGN_BITS);
    for (uint32_t context = 0; context < LZMA_LENGTH_STATES; context++) {
        uint32_t* slots = prices->slot[context];
        for (uint32_t slot = 0; slot < LZMA_SLOTS; slot++) {
            slots[slot] = bitTreePrice(model->slot[context], slot, LZMA_SLOT_BITS);
            if (slot >= LZMA_END_MODEL_SLOT)
                slots[slot] += ((slot >> 1) - 1 - LZMA_ALIGN_BITS) << PRICE_FRACTION_BITS;
        }
        uint32_t* distances = prices->distance[context];
        for (uint32_t distance = 0; distance < LZMA_FULL_DISTANCES; distance++) {
            uint32_t slot = distanceSlot(distance);
            distances[distance] = slots[slot];
            if (slot >= LZMA_START_MODEL_SLOT) {
                unsigned footerBits = (slot >> 1) - 1;
                uint32_t base = (2 | (slot & 1)) << footerBits;
                distances[distance] +=
                    reverseBitTreePrice(model->special + base - slot - 1, distance - base, footerBits);
            }
        }
    }
}
