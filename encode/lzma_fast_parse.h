// The LZMA encoder's fast choice of symbols: the longest match or repeat at
// each position, unless a rule of thumb prefers a nearer distance or the
// next position offers better (a lazy parse), and a short repeat where its
// price beats the literal's. One symbol per call.
#ifndef QEL_LZMA_FAST_PARSE_H
#define QEL_LZMA_FAST_PARSE_H

#include "encode/lzma_optimal_parse.h"

// As parseLzmaBlock, for the fast mode.
uint32_t parseLzmaFast(LzmaParser* parser, const LzmaModel* model, const LzmaCoderState* coder,
                       uint32_t position);

#endif
