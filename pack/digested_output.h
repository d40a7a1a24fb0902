// An output stream that digests its bytes on their way to the file: each
// block is added to the integrity record's digest as it leaves the
// stream's buffer, and what is still buffered when the digest is taken, so
// that what was written can be checked against a package's record without
// reading the file back. One such stream at a time: qelpack writes one
// checked output per run.
//
// Bytes reach the stream through streamWriteByte (expand/byte_stream.h),
// as the payload's reading writes them: on Windows that is where a full
// buffer is digested.
#ifndef QEL_DIGESTED_OUTPUT_H
#define QEL_DIGESTED_OUTPUT_H

#include <stdint.h>
#include <stdio.h>

// The stream's buffer: blocks this large go to the file in one write.
enum { DIGESTED_OUTPUT_BUFFER_SIZE = 1 << 16 };

// A stream that writes to `descriptor`, open for writing, through the
// library digest a record with the flags `recordFlags` names
// (platform/library_digest.h), which starts empty. The stream owns the descriptor from then on:
// fclose closes it. Null when no stream can be had, with errno set; the
// descriptor is then the caller's to close.
FILE* openDigestedOutput(int descriptor, uint32_t recordFlags);

// Flushes `stream` (the one openDigestedOutput gave) and gives the size
// and the record's digest of every byte written to it. 1 when every write
// succeeded; 0 when one failed, with the stream's error state set and
// errno telling why.
int finishDigestedOutput(FILE* stream, uint64_t* size, uint64_t* digest);

#endif
