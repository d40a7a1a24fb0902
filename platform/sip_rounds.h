// The round of SipHash (64-bit words) and HalfSipHash (32-bit words), and
// the taking of a word with it, shared by the keyed digests
// (keyed_digest.cpp) and the library digest's lanes (library_digest.cpp):
// only the word width, the rotation counts and the initial state differ
// between the two.
#ifndef QEL_SIP_ROUNDS_H
#define QEL_SIP_ROUNDS_H

#include <stdint.h>
#include <string.h>

// Speed matters here as in the expander: the digests run over the whole
// library. A size-built 64-bit stub builds these few functions for speed;
// the 32-bit stub keeps them small.
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__) && !defined(__clang__) && UINTPTR_MAX > 0xFFFFFFFFu
#define DIGEST_FOR_SPEED __attribute__((optimize("O2")))
#else
#define DIGEST_FOR_SPEED
#endif

// What sets the two widths apart: the rotation counts and the initial
// state (HalfSipHash's with the 0xee of its 64-bit result).
template <typename Word>
struct SipConstants;

template <>
struct SipConstants<uint32_t> {
    static constexpr int ROTATIONS[6] = {5, 16, 8, 7, 13, 16};
    static constexpr uint32_t INITIAL[4] = {0, 0xee, 0x6c796765, 0x74656462};
};

template <>
struct SipConstants<uint64_t> {
    static constexpr int ROTATIONS[6] = {13, 32, 16, 21, 17, 32};
    static constexpr uint64_t INITIAL[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
                                            0x7465646279746573ULL};
};

template <typename Word>
static inline Word rotate(Word value, int bits)
{
    return (value << bits) | (value >> (8 * sizeof(Word) - bits));
}

template <typename Word>
static inline Word loadWord(const unsigned char* bytes)
{
    Word word;
    memcpy(&word, bytes, sizeof(Word));   // every target here is little-endian
    return word;
}

template <typename Word>
DIGEST_FOR_SPEED static void sipRounds(Word* v, int rounds)
{
    const int* r = SipConstants<Word>::ROTATIONS;
    while (rounds-- > 0) {
        v[0] += v[1]; v[1] = rotate(v[1], r[0]); v[1] ^= v[0]; v[0] = rotate(v[0], r[1]);
        v[2] += v[3]; v[3] = rotate(v[3], r[2]); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotate(v[3], r[3]); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotate(v[1], r[4]); v[1] ^= v[2]; v[2] = rotate(v[2], r[5]);
    }
}

// Takes one whole word into the state: SipHash's compression, two rounds.
template <typename Word>
DIGEST_FOR_SPEED static void takeWord(Word* v, Word word)
{
    v[3] ^= word;
    sipRounds(v, 2);
    v[0] ^= word;
}

#endif
