// What LZMA symbols cost, in 1/64 bit, for the encoder's choices: the
// price of a bit is -log2 of its probability, worked out with integers
// only, so that every host chooses alike. Length and distance prices
// are tables, refreshed now and then from the model as it adapts.
#ifndef QEL_LZMA_PRICES_H
#define QEL_LZMA_PRICES_H

#include "encode/lzma_model.h"

enum { PRICE_FRACTION_BITS = 6, PRICE_ONE_BIT = 1 << PRICE_FRACTION_BITS };

static const uint32_t PRICE_INFINITE = 0x3FFFFFFFu;

extern uint32_t bitPriceTable[PROBABILITY_ONE];

// Fills bitPriceTable; the same on every call.
void initBitPrices(void);

inline uint32_t bitPrice(Probability probability, uint32_t bit)
{
    return bitPriceTable[bit ? PROBABILITY_ONE - probability : probability];
}

struct LzmaPrices {
    uint32_t matchLength[LZMA_POSITION_STATES_MAX][LZMA_LENGTH_SYMBOLS];
    uint32_t repLength[LZMA_POSITION_STATES_MAX][LZMA_LENGTH_SYMBOLS];
    uint32_t slot[LZMA_LENGTH_STATES][LZMA_SLOTS];       // direct bits included
    uint32_t distance[LZMA_LENGTH_STATES][LZMA_FULL_DISTANCES];
    uint32_t align[LZMA_ALIGN_SIZE];
};

// One length coder's table (prices->matchLength or prices->repLength).
void refreshLengthPrices(uint32_t table[][LZMA_LENGTH_SYMBOLS], const LzmaLengthModel* lengths,
                         const LzmaModel* model);
void refreshDistancePrices(LzmaPrices* prices, const LzmaModel* model);

// The byte `byte` through literal coder `probabilities`; matched (state
// after a match) against `matchByte`.
uint32_t literalPrice(const Probability* probabilities, uint32_t byte, uint32_t matchByte, int matched);

// A short repeat (one byte at the last distance) after its isMatch bit.
inline uint32_t shortRepPrice(const LzmaModel* model, uint32_t state, uint32_t posState)
{
    return bitPrice(model->isRep[state], 1) + bitPrice(model->isRepG0[state], 0)
        + bitPrice(model->isRep0Long[state][posState], 0);
}

// A coded distance (distance - 1) for a match of `length`.
inline uint32_t distancePrice(const LzmaPrices* prices, uint32_t distance, uint32_t length)
{
    uint32_t lengthContext = lengthState(length);
    if (distance < LZMA_FULL_DISTANCES)
        return prices->distance[lengthContext][distance];
    return prices->slot[lengthContext][distanceSlot(distance)] + prices->align[distance & (LZMA_ALIGN_SIZE - 1)];
}

#endif
