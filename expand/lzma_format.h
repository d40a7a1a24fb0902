// The LZMA payload's constants, defined once for the decoder, the encoder
// and the tests.
//
// The payload is a properties byte, (pb * 5 + lp) * 9 + lc, then LZMA1
// range-coded data ending in the end marker: a match whose distance is
// 0xFFFFFFFF. A reader holds the whole library, so no dictionary size is
// stored. The model's probabilities are 11-bit counts of a 0, all starting
// at one half, laid out in one array at the offsets below; the literal
// coders come last, 0x300 of them for each of the 1 << (lc + lp) contexts.
#ifndef QEL_LZMA_FORMAT_H
#define QEL_LZMA_FORMAT_H

enum {
    LZMA_PROPERTIES_LIMIT = 9 * 5 * 5,   // properties bytes below this decompose
    LZMA_LC_LP_MAX = 4,                  // our readers' limit on lc + lp
    LZMA_STATES = 12,
    LZMA_LITERAL_STATES = 7,             // states below: the last symbol was a literal
    LZMA_POS_STATES_MAX = 16,            // 1 << pb, pb <= 4
    LZMA_MIN_MATCH = 2,
    LZMA_MAX_MATCH = LZMA_MIN_MATCH + 8 + 8 + 256 - 1,   // 273
    LZMA_END_DISTANCE = -1,              // as uint32_t: 0xFFFFFFFF

    LZMA_PROBABILITY_BITS = 11,          // probabilities are out of 2048
    LZMA_MOVE_BITS = 5,                  // adaptation: 1/32 of the distance to the bound
    LZMA_TOP = 1 << 24,                  // the range is kept at or above this

    LZMA_LENGTH_STATES = 4,              // distance slot trees, by length 2, 3, 4, 5+
    LZMA_SLOT_BITS = 6,
    LZMA_END_SLOT_MODEL = 14,            // slots below this code their low bits with trees
    LZMA_ALIGN_BITS = 4,                 // slots from 14: direct bits, then 4 coded low bits

    // A length coder: two choice bits, 8 low and 8 middle lengths per
    // position state (3-bit trees), then 256 high lengths (an 8-bit tree).
    LZMA_LENGTH_CHOICE = 0,
    LZMA_LENGTH_CHOICE2 = 1,
    LZMA_LENGTH_LOW = 2,
    LZMA_LENGTH_MID = LZMA_LENGTH_LOW + (LZMA_POS_STATES_MAX << 3),
    LZMA_LENGTH_HIGH = LZMA_LENGTH_MID + (LZMA_POS_STATES_MAX << 3),
    LZMA_LENGTH_CODER = LZMA_LENGTH_HIGH + 256,

    // The model: probabilities indexed by state and position state, by
    // state, the slot trees, the low bits of slots 4 to 13 (one tree per
    // slot, indexed by the slot's base distance minus the slot), the align
    // tree, the two length coders, then the literal coders.
    LZMA_IS_MATCH = 0,
    LZMA_IS_REP0_LONG = LZMA_IS_MATCH + (LZMA_STATES << 4),
    LZMA_IS_REP = LZMA_IS_REP0_LONG + (LZMA_STATES << 4),
    LZMA_IS_REP_G0 = LZMA_IS_REP + LZMA_STATES,
    LZMA_IS_REP_G1 = LZMA_IS_REP_G0 + LZMA_STATES,
    LZMA_IS_REP_G2 = LZMA_IS_REP_G1 + LZMA_STATES,
    LZMA_SLOT = LZMA_IS_REP_G2 + LZMA_STATES,
    LZMA_SPECIAL = LZMA_SLOT + (LZMA_LENGTH_STATES << LZMA_SLOT_BITS),
    LZMA_ALIGN = LZMA_SPECIAL + 1 + 128 - LZMA_END_SLOT_MODEL,
    LZMA_MATCH_LENGTH = LZMA_ALIGN + (1 << LZMA_ALIGN_BITS),
    LZMA_REP_LENGTH = LZMA_MATCH_LENGTH + LZMA_LENGTH_CODER,
    LZMA_LITERAL = LZMA_REP_LENGTH + LZMA_LENGTH_CODER,
    LZMA_LITERAL_CODER = 0x300,
    LZMA_PROBABILITIES = LZMA_LITERAL + (LZMA_LITERAL_CODER << LZMA_LC_LP_MAX)
};

#endif
