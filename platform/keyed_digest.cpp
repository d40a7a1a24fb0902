// HalfSipHash-2-4 with a 64-bit result over a stream of pieces: whole words
// are taken in as they arrive, the rest waits in `pending` for the next
// piece or the end.
#include "platform/keyed_digest.h"

#include <string.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// Speed matters here as in the expander: the digests run over the whole
// library. A size-built 64-bit stub builds these few functions for speed;
// the 32-bit stub keeps them small.
#if defined(__OPTIMIZE_SIZE__) && defined(__GNUC__) && !defined(__clang__) && UINTPTR_MAX > 0xFFFFFFFFu
#define DIGEST_FOR_SPEED __attribute__((optimize("O2")))
#else
#define DIGEST_FOR_SPEED
#endif

// Only where speed is wanted are whole words taken through a copy of the
// state in registers (about 2.4 times faster on x86-64); the 32-bit stub
// saves the bytes.
#if UINTPTR_MAX > 0xFFFFFFFFu || !defined(__OPTIMIZE_SIZE__)
enum { WORDS_IN_REGISTERS = 1 };
#else
enum { WORDS_IN_REGISTERS = 0 };
#endif

enum { WORD_BYTES = sizeof(DigestWord), WORD_BITS = 8 * sizeof(DigestWord) };

static const int ROTATIONS[6] = {5, 16, 8, 7, 13, 16};
static const DigestWord INITIAL[4] = {0, 0xee, 0x6c796765, 0x74656462};   // 0xee: the 64-bit result

static inline DigestWord rotate(DigestWord value, int bits)
{
    return (value << bits) | (value >> (WORD_BITS - bits));
}

static inline DigestWord loadWord(const unsigned char* bytes)
{
    DigestWord word;
    memcpy(&word, bytes, WORD_BYTES);   // every target here is little-endian
    return word;
}

DIGEST_FOR_SPEED static void sipRounds(DigestWord* v, int rounds)
{
    while (rounds-- > 0) {
        v[0] += v[1]; v[1] = rotate(v[1], ROTATIONS[0]); v[1] ^= v[0]; v[0] = rotate(v[0], ROTATIONS[1]);
        v[2] += v[3]; v[3] = rotate(v[3], ROTATIONS[2]); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotate(v[3], ROTATIONS[3]); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotate(v[1], ROTATIONS[4]); v[1] ^= v[2]; v[2] = rotate(v[2], ROTATIONS[5]);
    }
}

DIGEST_FOR_SPEED static void takeWord(DigestWord* v, DigestWord word)
{
    v[3] ^= word;
    sipRounds(v, 2);
    v[0] ^= word;
}

void startDigest(KeyedDigest* digest, const unsigned char key[DIGEST_KEY_SIZE])
{
    DigestWord k0 = loadWord(key), k1 = loadWord(key + WORD_BYTES);
    digest->state[0] = INITIAL[0] ^ k0;
    digest->state[1] = INITIAL[1] ^ k1;
    digest->state[2] = INITIAL[2] ^ k0;
    digest->state[3] = INITIAL[3] ^ k1;
    digest->pending = 0;
    digest->length = 0;
}

// Whole words run through a copy of the state that nothing else can reach,
// so that the compiler keeps it in registers: the bytes read could alias
// the record's own state.
DIGEST_FOR_SPEED static size_t takeWords(DigestWord* state, const unsigned char* bytes, size_t count)
{
    DigestWord v[4] = {state[0], state[1], state[2], state[3]};
    size_t taken = 0;
    for (; count - taken >= WORD_BYTES; taken += WORD_BYTES)
        takeWord(v, loadWord(bytes + taken));
    state[0] = v[0], state[1] = v[1], state[2] = v[2], state[3] = v[3];
    return taken;
}

DIGEST_FOR_SPEED void addToDigest(KeyedDigest* digest, const unsigned char* bytes, size_t count)
{
    unsigned waiting = digest->length % WORD_BYTES;
    digest->length += (uint32_t)count;
    while (count > 0) {
        if (waiting == 0 && count >= WORD_BYTES) {
            size_t taken = WORD_BYTES;
            if (WORDS_IN_REGISTERS)
                taken = takeWords(digest->state, bytes, count);
            else
                takeWord(digest->state, loadWord(bytes));
            bytes += taken;
            count -= taken;
            continue;
        }
        digest->pending |= (DigestWord)*bytes++ << (8 * waiting);
        count--;
        if (++waiting == WORD_BYTES) {
            takeWord(digest->state, digest->pending);
            digest->pending = 0;
            waiting = 0;
        }
    }
}

// The last word carries the length's low byte in its top byte.
uint64_t finishDigest(KeyedDigest* digest)
{
    DigestWord* v = digest->state;
    takeWord(v, digest->pending | (DigestWord)(digest->length & 0xFF) << (WORD_BITS - 8));
    v[2] ^= 0xee;
    sipRounds(v, 4);
    uint64_t low = v[1] ^ v[3];
    v[1] ^= 0xdd;
    sipRounds(v, 4);
    return low | (uint64_t)(v[1] ^ v[3]) << 32;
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
