// The LZMA encoder's choice of symbols: a shortest path, by price, over
// the positions of a block of up to LZMA_PARSE_NODES bytes, where each
// step is a literal, a short repeat, a repeat match at one of the four
// repeat distances, a match found by the match finder, or one of those
// followed by a literal and a repeat of the newest distance. The coder's
// state and repeat distances are carried along each path, so every step
// is priced as it would be coded there; the model's probabilities are
// those at the block's start.
#ifndef QEL_LZMA_OPTIMAL_PARSE_H
#define QEL_LZMA_OPTIMAL_PARSE_H

#include "encode/lzma_match_finder.h"
#include "encode/lzma_prices.h"

enum { LZMA_PARSE_NODES = 1 << 12 };

// One symbol to write: a literal, repeat distance number 0..3 (number 0
// with length 1 is a short repeat), or a match at distance op - LZMA_REPS.
struct LzmaStep {
    uint32_t op;
    uint32_t length;
};

static const uint32_t LZMA_STEP_LITERAL = 0xFFFFFFFFu;

struct LzmaParseNode {
    uint32_t price;
    uint32_t from;      // the node the step to here started at
    uint32_t op;        // the step's symbol, as in LzmaStep
    uint32_t length;    // 0: no symbol before the tail
    uint32_t tail;      // 0, or the step goes on: a literal, then rep0 of this length
    uint32_t state;
    uint32_t reps[LZMA_REPS];
};

struct LzmaParser {
    const unsigned char* data;
    uint32_t size;
    uint32_t niceLength;
    LzmaMatchFinder finder;
    LzmaPrices prices;
    uint32_t pendingCount;      // matches found for the next block's first position
    int hasPending;
    LzmaMatch pending[LZMA_MATCHES_MAX];
    LzmaMatch matches[LZMA_MATCHES_MAX];
    LzmaParseNode nodes[LZMA_PARSE_NODES + 2 * LZMA_MAX_MATCH + 2];
    LzmaStep steps[3 * LZMA_PARSE_NODES];
};

// What the optimal and the fast parse share:
// - the matches at the next position, in parser->matches: those the last
//   call found for it ahead (parser->pending), or the finder's now; how
//   many;
uint32_t takeLzmaMatches(LzmaParser* parser);
// - the longest of the coder's repeat distances at `position`, at most
//   `longest` bytes: its length, with its index in *index (0 when none);
uint32_t longestLzmaRepeat(const LzmaParser* parser, const LzmaCoderState* coder, uint32_t position,
                           uint32_t longest, uint32_t* index);
// - one step as the whole result (returns 1): the finder enters the
//   positions it covers beyond the `entered` ones it has entered already.
uint32_t singleLzmaStep(LzmaParser* parser, uint32_t op, uint32_t length, uint32_t entered);

// Chooses the symbols from `position` on, given the model and coder
// state there; writes them to parser->steps and returns how many. The
// match finder has entered every position up to where they end.
uint32_t parseLzmaBlock(LzmaParser* parser, const LzmaModel* model, const LzmaCoderState* coder,
                        uint32_t position);

#endif
