// For the analysis only (proof/run.sh): stands in for expand/byte_stream.h,
// which it shadows through the include path (proof/model comes before the
// source tree), so the expander sources are analysed as they are compiled.
//
// It is a model of every stream at once: a read gives any byte or -1, each
// call on its own; the bytes the stream has buffered are a range of any
// length (0 up to STREAM_MODEL_BUFFER) holding any bytes, or no visible
// range at all; writes take any byte and must read only valid memory.
// Nothing of a real C library's buffer layout is assumed, except what the
// real header states: after a read that gave a byte, that byte lies just
// before the buffered range. The contracts are what Eva and WP take as the
// stream's behaviour; the functions with bodies are analysed like the rest.
#ifndef QEL_BYTE_STREAM_H
#define QEL_BYTE_STREAM_H

#include <stdio.h>
#include <string.h>

#include "__fc_builtin.h"

enum { STREAM_MODEL_BUFFER = 1 << 20 };

// The stream's buffer: byte 0 is the one handed out last, bytes 1 up to
// the end are the buffered range at its longest. Defined in
// proof/model/byte_stream_model.c; the entry points make every byte of it
// unknown once, before anything reads it: nothing the decoders do writes
// there, and the analysis keeps no relation between its bytes, so one
// unknown content stands for new bytes at each call.
extern unsigned char streamModelBuffer[STREAM_MODEL_BUFFER + 1];
// The range handed out by the last streamBufferedBytes.
extern const unsigned char* streamModelNext;

// The next byte as 0 to 255, or -1 at the end of the data or on an error.
/*@ assigns \result \from \nothing;
    ensures -1 <= \result <= 255; */
int streamReadByte(FILE* stream);

// Appends one byte.
/*@ assigns \nothing; */
void streamWriteByte(int value, FILE* stream);

// The buffered bytes from *next up to *end: a range of any length holding
// any bytes (which lies at the end of streamModelBuffer), or no range
// (*next null; *end, which a reader does not look at then, is left at the
// buffer's end, so that the analysis need not carry two kinds of end).
/*@ requires \valid(next) && \valid(end) && \separated(next, end);
    assigns *next, *end, streamModelNext, Frama_C_entropy_source;
    ensures *end == streamModelBuffer + STREAM_MODEL_BUFFER + 1;
    ensures *next == \null || \exists integer k; 1 <= k <= STREAM_MODEL_BUFFER &&
        *next == streamModelBuffer + k && streamModelNext == *next; */
static inline void streamBufferedBytes(FILE* stream, const unsigned char** next, const unsigned char** end)
{
    (void)stream;
    *end = streamModelBuffer + STREAM_MODEL_BUFFER + 1;
    if (Frama_C_nondet(0, 1)) {
        *next = 0;
        return;
    }
    *next = streamModelBuffer + Frama_C_unsigned_int_interval(1, STREAM_MODEL_BUFFER);
    streamModelNext = *next;
}

// Marks the buffered bytes before `next` as read: `next` must lie within
// the range the last streamBufferedBytes gave.
/*@ requires taken_within_range: streamModelNext <= next <= streamModelBuffer + STREAM_MODEL_BUFFER + 1;
    assigns \nothing; */
void streamTakeBufferedBytes(FILE* stream, const unsigned char* next);

// Appends `count` bytes, all of which are read.
/*@ requires bytes_readable: \valid_read(bytes + (0 .. count - 1));
    assigns \nothing; */
void streamWriteBytes(const unsigned char* bytes, size_t count, FILE* stream);

// Nonzero once a read or write on `stream` has failed: either.
/*@ assigns \result \from \nothing; */
int streamFailed(FILE* stream);

#endif
