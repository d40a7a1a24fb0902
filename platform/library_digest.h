// The integrity record's digest of the library, in the function its record
// names.
//
// Records qelpack writes now carry RECORD_FLAG_LANE_DIGEST: their library
// digest runs in LANE_COUNT lanes. The library is cut into stripes of
// LANE_STRIPE_SIZE bytes; the four bytes at stripe offset 4j go to lane j,
// which is HalfSipHash-2-4 keyed with the package signature's eight bytes
// (keyed_digest.h) of every byte it is given. No lane waits for another,
// so a processor runs them side by side (the speed builds hold four lanes
// in each vector register). The library's digest is the same HalfSipHash
// of the lanes' sixteen 64-bit digests, little-endian, in lane order.
//
// Records written before it name HalfSipHash-2-4 of the whole library,
// which is what one lane alone would give; every reader still takes them.
//
// Like the record's other digests it guards against damage, not against an
// adversary: its key is public. The stub and qelpack both take the
// library's bytes through it as they write them, in pieces of any length.
#ifndef QEL_LIBRARY_DIGEST_H
#define QEL_LIBRARY_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include "platform/keyed_digest.h"

enum { LANE_COUNT = 16, LANE_STRIPE_SIZE = 4 * LANE_COUNT };

typedef struct LibraryDigest {
    RecordDigest lanes[LANE_COUNT];
    uint32_t laneCount;      // LANE_COUNT, or 1 for a record of before the lanes
    uint32_t length;         // bytes added so far
} LibraryDigest;

// Starts the digest that a record with the flags `recordFlags` names.
void startLibraryDigest(LibraryDigest* digest, uint32_t recordFlags);
void addToLibraryDigest(LibraryDigest* digest, const unsigned char* bytes, size_t count);

// The digest of everything added; `digest` is left finished.
uint64_t finishLibraryDigest(LibraryDigest* digest);

#endif
