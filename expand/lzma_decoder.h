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

// Decodes the payload read from `input` (its properties byte first) into
// `output`, which holds exactly `size` bytes. 1 when the payload is sound:
// a properties byte with lc + lp <= 4, exactly `size` bytes produced, then
// the end marker, with the range coder finished cleanly and no read past
// the input's end. 0 otherwise; `output` may then hold anything, but
// nothing outside it was read or written. The model lives in a fixed
// module-level buffer: one decoding at a time.
int decodeLzmaPayload(FILE* input, unsigned char* output, uint32_t size);

#endif
