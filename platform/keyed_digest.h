// A keyed digest of a byte sequence, for telling whether the library file
// about to be loaded holds exactly the bytes the stub wrote.
//
// The key is drawn from the system's random source for each run, so another
// program that knows the library still cannot make other bytes with the same
// digest. Bytes may be added in pieces of any length; the digest depends only
// on the whole sequence.
//
// The same function, keyed with the package signature's eight bytes, is
// the digest of the package's integrity record (package_format.h): every
// stub and qelpack compute it alike.
//
// The function is HalfSipHash-2-4 with a 64-bit result, on 32-bit words:
// the 32-bit stub has no 64-bit steps to pay for, and a 64-bit key drawn
// afresh for each run leaves another program one guess in 2^64.
#ifndef QEL_KEYED_DIGEST_H
#define QEL_KEYED_DIGEST_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t DigestWord;

// Two words of key.
enum { DIGEST_KEY_SIZE = 2 * sizeof(DigestWord) };

struct KeyedDigest {
    DigestWord state[4];
    DigestWord pending;      // bytes not yet taken in, little-endian
    uint32_t length;         // bytes added so far (a package stays below 2 GiB)
};

void startDigest(KeyedDigest* digest, const unsigned char key[DIGEST_KEY_SIZE]);
void addToDigest(KeyedDigest* digest, const unsigned char* bytes, size_t count);

// The digest of everything added; `digest` is left finished.
uint64_t finishDigest(KeyedDigest* digest);

// Adds what the descriptor holds from its current position to its end.
// 1 when it was read to the end; 0 on a read error.
int addDescriptorToDigest(KeyedDigest* digest, int descriptor);

#endif
