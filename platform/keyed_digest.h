// A keyed digest of a byte sequence (SipHash-2-4), for telling whether the
// library file about to be loaded holds exactly the bytes the stub wrote.
//
// The key is drawn from the system's random source for each run, so another
// program that knows the library still cannot make other bytes with the same
// digest. Bytes may be added in pieces of any length; the digest depends only
// on the whole sequence.
#ifndef QEL_KEYED_DIGEST_H
#define QEL_KEYED_DIGEST_H

#include <stddef.h>
#include <stdint.h>

enum { DIGEST_KEY_SIZE = 16 };

struct KeyedDigest {
    uint64_t state[4];
    uint64_t pending;        // bytes not yet taken in, little-endian
    uint64_t length;         // bytes added so far
};

void startDigest(KeyedDigest* digest, const unsigned char key[DIGEST_KEY_SIZE]);
void addToDigest(KeyedDigest* digest, const unsigned char* bytes, size_t count);

// The digest of everything added; `digest` is left finished.
uint64_t finishDigest(KeyedDigest* digest);

// Adds what the descriptor holds from its current position to its end.
// 1 when it was read to the end; 0 on a read error.
int addDescriptorToDigest(KeyedDigest* digest, int descriptor);

#endif
