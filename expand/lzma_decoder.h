// Decodes an LZMA payload (expand/lzma_format.h) into a buffer that holds
// the whole library.
//
// The decoder reads its input one byte at a time and never ahead of what
// the range coder needs, and it checks every symbol against the buffer:
// a match may reach back only as far as the bytes already produced, and no
// symbol may produce a byte past the buffer's end. Each symbol produces at
// least one byte or ends the decoding, so any input, of any length, ends
// after at most `size` + 1 symbols.
#ifndef QEL_LZMA_DECODER_H
#define QEL_LZMA_DECODER_H

#include <stdint.h>
#include <stdio.h>

#include "expand/lzma_format.h"

// The model's probabilities, the decoder's own: named here only so that
// the contracts of those who read the choices (expand/branch_join.cpp) can
// say that they change.
extern uint16_t lzmaProbabilities[LZMA_PROBABILITIES];

// Decodes the payload read from `input` (its properties byte first) into
// `output`, which holds exactly `size` bytes. 1 when the payload is sound:
// a properties byte with lc + lp <= 4, exactly `size` bytes produced, then
// the end marker, with the range coder finished cleanly and no read past
// the input's end. 0 otherwise; `output` may then hold anything, but
// nothing outside it was read or written. The model lives in a fixed
// module-level buffer: one decoding at a time.
int decodeLzmaPayload(FILE* input, unsigned char* output, uint32_t size);

// The range decoder, which also reads the choices of the payload with
// branches apart (expand/branch_join.h): a stream of bits alone, each
// coded in one of a few adaptive contexts.
typedef struct RangeDecoder RangeDecoder;

struct RangeDecoder {
    uint32_t range;
    uint32_t code;
    FILE* source;
    int inputEnded;   // a read found the end of the input
};

// Starts `rc`, whose source is set and whose input has not ended, on the
// bits coded from there on, with the first `contexts` of the LZMA model's
// probabilities (at most LZMA_PROBABILITIES) at even odds: an LZMA
// payload's decoding starts so after its properties byte, and the choices
// start so with a few of them, which no LZMA decoding may then touch until
// their last bit. 1 when the coder's opening byte is zero.
int startRangeDecoder(RangeDecoder* rc, uint32_t contexts);

// The next bit, coded in context `context` (below the count started with).
uint32_t decodeChoice(RangeDecoder* rc, uint32_t context);

// Whether the bits ended cleanly: the code is zero and no read ran past
// the input's end.
/*@ requires \valid_read(rc);
    assigns \nothing; */
static inline int choicesFinished(const RangeDecoder* rc)
{
    return rc->code == 0 && !rc->inputEnded;
}

#endif
