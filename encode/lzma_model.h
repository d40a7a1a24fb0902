// The LZMA model the encoder keeps in step with a decoder: the adaptive
// probabilities of every coded decision, the 12-state machine of what the
// last symbols were, and the four repeat distances. Constants of the
// LZMA1 format are defined here once for the encoder's files.
#ifndef QEL_LZMA_MODEL_H
#define QEL_LZMA_MODEL_H

#include <stdint.h>

#include "encode/range_encoder.h"

enum {
    LZMA_STATES = 12,
    LZMA_LITERAL_STATES = 7,          // states below this follow a literal
    LZMA_MAX_POSITION_BITS = 4,
    LZMA_POSITION_STATES_MAX = 1 << LZMA_MAX_POSITION_BITS,
    LZMA_MIN_MATCH = 2,
    LZMA_MAX_MATCH = 273,
    LZMA_LITERAL_CODER_SIZE = 0x300,
    LZMA_LOW_LENGTH_BITS = 3,
    LZMA_MID_LENGTH_BITS = 3,
    LZMA_HIGH_LENGTH_BITS = 8,
    LZMA_LOW_LENGTHS = 1 << LZMA_LOW_LENGTH_BITS,
    LZMA_MID_LENGTHS = 1 << LZMA_MID_LENGTH_BITS,
    LZMA_LENGTH_SYMBOLS = LZMA_LOW_LENGTHS + LZMA_MID_LENGTHS + (1 << LZMA_HIGH_LENGTH_BITS),
    LZMA_LENGTH_STATES = 4,           // distance contexts by match length
    LZMA_SLOT_BITS = 6,
    LZMA_SLOTS = 1 << LZMA_SLOT_BITS,
    LZMA_START_MODEL_SLOT = 4,        // slots below it are the distance
    LZMA_END_MODEL_SLOT = 14,         // slots from it code direct and align bits
    LZMA_FULL_DISTANCES = 1 << (LZMA_END_MODEL_SLOT / 2),   // 128
    LZMA_ALIGN_BITS = 4,
    LZMA_ALIGN_SIZE = 1 << LZMA_ALIGN_BITS,
    LZMA_REPS = 4
};

// The distance of the end-of-stream marker, as coded (distance - 1).
static const uint32_t LZMA_END_MARKER_DISTANCE = 0xFFFFFFFFu;

struct LzmaLengthModel {
    Probability choice;
    Probability choice2;
    Probability low[LZMA_POSITION_STATES_MAX][LZMA_LOW_LENGTHS];
    Probability mid[LZMA_POSITION_STATES_MAX][LZMA_MID_LENGTHS];
    Probability high[1 << LZMA_HIGH_LENGTH_BITS];
};

struct LzmaModel {
    unsigned literalContextBits;      // lc
    unsigned literalPositionBits;     // lp
    unsigned positionBits;            // pb
    Probability isMatch[LZMA_STATES][LZMA_POSITION_STATES_MAX];
    Probability isRep[LZMA_STATES];
    Probability isRepG0[LZMA_STATES];
    Probability isRepG1[LZMA_STATES];
    Probability isRepG2[LZMA_STATES];
    Probability isRep0Long[LZMA_STATES][LZMA_POSITION_STATES_MAX];
    Probability slot[LZMA_LENGTH_STATES][LZMA_SLOTS];
    Probability special[LZMA_FULL_DISTANCES - LZMA_END_MODEL_SLOT + 1];
    Probability align[LZMA_ALIGN_SIZE];
    LzmaLengthModel matchLength;
    LzmaLengthModel repLength;
    Probability literal[LZMA_LITERAL_CODER_SIZE << 4];   // lc + lp <= 4
};

// Where the coder stands: the state machine and the repeat distances
// (each stored as distance - 1, as coded).
struct LzmaCoderState {
    uint32_t state;
    uint32_t reps[LZMA_REPS];
};

void initLzmaModel(LzmaModel* model, unsigned lc, unsigned lp, unsigned pb);
void initLzmaCoderState(LzmaCoderState* coder);

inline uint32_t stateAfterLiteral(uint32_t state)
{
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

inline uint32_t stateAfterMatch(uint32_t state)
{
    return state < LZMA_LITERAL_STATES ? 7 : 10;
}

inline uint32_t stateAfterRep(uint32_t state)
{
    return state < LZMA_LITERAL_STATES ? 8 : 11;
}

inline uint32_t stateAfterShortRep(uint32_t state)
{
    return state < LZMA_LITERAL_STATES ? 9 : 11;
}

// The distance context of a match of `length`.
inline uint32_t lengthState(uint32_t length)
{
    return length - LZMA_MIN_MATCH < LZMA_LENGTH_STATES - 1 ? length - LZMA_MIN_MATCH : LZMA_LENGTH_STATES - 1;
}

// The slot of a coded distance: its top two bits and its bit length.
inline uint32_t distanceSlot(uint32_t distance)
{
    if (distance < LZMA_START_MODEL_SLOT)
        return distance;
    uint32_t top = 31 - (uint32_t)__builtin_clz(distance);
    return 2 * top + ((distance >> (top - 1)) & 1);
}

// The literal probabilities for the byte at `position` after `previous`.
inline Probability* literalCoder(LzmaModel* model, uint32_t position, uint32_t previous)
{
    uint32_t context = ((position & ((1u << model->literalPositionBits) - 1)) << model->literalContextBits)
        + (previous >> (8 - model->literalContextBits));
    return model->literal + LZMA_LITERAL_CODER_SIZE * context;
}

#endif
