// A keyed digest of a byte sequence, for telling whether the library file
// about to be loaded holds exactly the bytes the stub wrote.
//
// The key is drawn from the system's random source for each run, so another
// program that knows the library still cannot make other bytes with the same
// digest. Bytes may be added in pieces of any length; the digest depends only
// on the whole sequence.
//
// The function is SipHash-2-4 where machine words are 64 bits wide, and its
// 32-bit-word form HalfSipHash-2-4 (64-bit result) on 32-bit targets, where
// every 64-bit step would take several instructions: the 32-bit stub stays
// small and fast at the price of a 64-bit key.
#ifndef QEL_KEYED_DIGEST_H
#define QEL_KEYED_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#if !defined(QEL_DIGEST_WORD_BITS)
#if UINTPTR_MAX > 0xFFFFFFFFu
#define QEL_DIGEST_WORD_BITS 64
#else
#define QEL_DIGEST_WORD_BITS 32
#endif
#endif

#if QEL_DIGEST_WORD_BITS == 64
typedef uint64_t DigestWord;
#else
typedef uint32_t DigestWord;
#endif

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
