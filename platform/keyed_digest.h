// Keyed digests of byte sequences, of two kinds.
//
// KeyedDigest tells whether the library file about to be loaded holds
// exactly the bytes the stub wrote. Its key is drawn from the system's
// random source for each run, so another program that knows the library
// still cannot make other bytes with the same digest. It is SipHash-2-4
// where machine words are 64 bits wide, and its 32-bit-word form
// HalfSipHash-2-4 (64-bit result) on 32-bit targets, where every 64-bit
// step would take several instructions: the 32-bit stub stays small and
// fast at the price of a 64-bit key.
//
// RecordDigest is the package integrity record's (package_format.h):
// HalfSipHash-2-4 with a 64-bit result on every stub and in qelpack, keyed
// with the package signature's eight bytes, so that all of them agree. On
// a 32-bit target the two are one and the same code.
//
// Bytes may be added in pieces of any length; a digest depends only on the
// whole sequence.
#ifndef QEL_KEYED_DIGEST_H
#define QEL_KEYED_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
// The state of a digest over words of type Word (uint32_t: HalfSipHash,
// uint64_t: SipHash); its key is two words.
template <typename Word>
struct SipDigest {
    Word state[4];
    Word pending;            // bytes not yet taken in, little-endian
    uint32_t length;         // bytes added so far (a package stays below 2 GiB)
};

#if UINTPTR_MAX > 0xFFFFFFFFu
typedef SipDigest<uint64_t> KeyedDigest;
#else
typedef SipDigest<uint32_t> KeyedDigest;
#endif
typedef SipDigest<uint32_t> RecordDigest;

// The run's key: two machine words.
enum { DIGEST_KEY_SIZE = sizeof(KeyedDigest::state[0]) * 2 };

template <typename Word>
void startDigest(SipDigest<Word>* digest, const unsigned char* key);
template <typename Word>
void addToDigest(SipDigest<Word>* digest, const unsigned char* bytes, size_t count);

// The digest of everything added; `digest` is left finished.
template <typename Word>
uint64_t finishDigest(SipDigest<Word>* digest);

// Adds what the descriptor holds from its current position to its end.
// 1 when it was read to the end; 0 on a read error.
template <typename Word>
int addDescriptorToDigest(SipDigest<Word>* digest, int descriptor);

#else
// Read as C (the proof, proof/run.sh, analyses the package reading as C):
// the record's digest alone, the same state and the same three steps as
// the C++ forms above for RecordDigest. The proof takes them by their
// contracts (proof/model/keyed_digest_model.c), never by their code.
typedef struct RecordDigest {
    uint32_t state[4];
    uint32_t pending;
    uint32_t length;
} RecordDigest;

void startDigest(RecordDigest* digest, const unsigned char* key);
void addToDigest(RecordDigest* digest, const unsigned char* bytes, size_t count);
uint64_t finishDigest(RecordDigest* digest);
#endif

#endif
