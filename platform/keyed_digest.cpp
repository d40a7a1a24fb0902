// SipHash-2-4 over a stream of pieces: whole 8-byte words are taken in as
// they arrive, the rest waits in `pending` for the next piece or the end.
#include "platform/keyed_digest.h"

#include <string.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// Speed matters here as in the expander: the digest runs over the whole
// library twice. A size-built 64-bit stub builds these few functions for
// speed; on a 32-bit target every 64-bit step takes several instructions,
// and built for speed they would more than double the stub's code.
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DIGEST_FOR_SPEED __attribute__((optimize("O2")))
#else
#define DIGEST_FOR_SPEED
#endif

static inline uint64_t rotate(uint64_t value, int bits)
{
    return (value << bits) | (value >> (64 - bits));
}

static inline uint64_t loadWord(const unsigned char* bytes)
{
    uint64_t word;
    memcpy(&word, bytes, 8);   // every target here is little-endian
    return word;
}

DIGEST_FOR_SPEED static void sipRounds(uint64_t* v, int rounds)
{
    while (rounds-- > 0) {
        v[0] += v[1]; v[1] = rotate(v[1], 13); v[1] ^= v[0]; v[0] = rotate(v[0], 32);
        v[2] += v[3]; v[3] = rotate(v[3], 16); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotate(v[3], 21); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotate(v[1], 17); v[1] ^= v[2]; v[2] = rotate(v[2], 32);
    }
}

DIGEST_FOR_SPEED static void takeWord(uint64_t* v, uint64_t word)
{
    v[3] ^= word;
    sipRounds(v, 2);
    v[0] ^= word;
}

void startDigest(KeyedDigest* digest, const unsigned char key[DIGEST_KEY_SIZE])
{
    uint64_t k0 = loadWord(key), k1 = loadWord(key + 8);
    digest->state[0] = k0 ^ 0x736f6d6570736575ULL;
    digest->state[1] = k1 ^ 0x646f72616e646f6dULL;
    digest->state[2] = k0 ^ 0x6c7967656e657261ULL;
    digest->state[3] = k1 ^ 0x7465646279746573ULL;
    digest->pending = 0;
    digest->length = 0;
}

DIGEST_FOR_SPEED void addToDigest(KeyedDigest* digest, const unsigned char* bytes, size_t count)
{
    unsigned waiting = (unsigned)(digest->length & 7);
    digest->length += count;
    while (count > 0 && (waiting != 0 || count < 8)) {
        digest->pending |= (uint64_t)*bytes++ << (8 * waiting);
        count--;
        if (++waiting == 8) {
            takeWord(digest->state, digest->pending);
            digest->pending = 0;
            waiting = 0;
        }
    }
    for (; count >= 8; count -= 8, bytes += 8)
        takeWord(digest->state, loadWord(bytes));
    while (count-- > 0)
        digest->pending |= (uint64_t)*bytes++ << (8 * waiting++);
}

uint64_t finishDigest(KeyedDigest* digest)
{
    uint64_t* v = digest->state;
    takeWord(v, digest->pending | digest->length << 56);
    v[2] ^= 0xff;
    sipRounds(v, 4);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

static inline int readDescriptor(int descriptor, unsigned char* buffer, unsigned size)
{
#if defined(_WIN32)
    return _read(descriptor, buffer, size);
#else
    return (int)read(descriptor, buffer, size);
#endif
}

int addDescriptorToDigest(KeyedDigest* digest, int descriptor)
{
    static unsigned char block[65536];
    for (;;) {
        int count = readDescriptor(descriptor, block, sizeof(block));
        if (count <= 0)
            return count == 0;
        addToDigest(digest, block, (size_t)count);
    }
}
