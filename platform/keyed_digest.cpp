// SipHash-2-4 and HalfSipHash-2-4 (64-bit result) over a stream of pieces:
// whole words are taken in as they arrive, the rest waits in `pending` for
// the next piece or the end. Both share one round function; only the word
// width, the rotation counts and the constants differ.
#include "platform/keyed_digest.h"

#include <string.h>

#include "platform/sip_rounds.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

// Only where speed is wanted are whole words taken through a copy of the
// state in registers (about 2.4 times faster on x86-64); the 32-bit stub
// saves the bytes.
#if UINTPTR_MAX > 0xFFFFFFFFu || !defined(__OPTIMIZE_SIZE__)
enum { WORDS_IN_REGISTERS = 1 };
#else
enum { WORDS_IN_REGISTERS = 0 };
#endif

template <typename Word>
void startDigest(SipDigest<Word>* digest, const unsigned char* key)
{
    const Word* initial = SipConstants<Word>::INITIAL;
    Word k0 = loadWord<Word>(key), k1 = loadWord<Word>(key + sizeof(Word));
    digest->state[0] = initial[0] ^ k0;
    digest->state[1] = initial[1] ^ k1;
    digest->state[2] = initial[2] ^ k0;
    digest->state[3] = initial[3] ^ k1;
    digest->pending = 0;
    digest->length = 0;
}

// Whole words run through a copy of the state that nothing else can reach,
// so that the compiler keeps it in registers: the bytes read could alias
// the record's own state.
template <typename Word>
DIGEST_FOR_SPEED static size_t takeWords(Word* state, const unsigned char* bytes, size_t count)
{
    Word v[4] = {state[0], state[1], state[2], state[3]};
    size_t taken = 0;
    for (; count - taken >= sizeof(Word); taken += sizeof(Word))
        takeWord(v, loadWord<Word>(bytes + taken));
    state[0] = v[0], state[1] = v[1], state[2] = v[2], state[3] = v[3];
    return taken;
}

template <typename Word>
DIGEST_FOR_SPEED void addToDigest(SipDigest<Word>* digest, const unsigned char* bytes, size_t count)
{
    unsigned waiting = digest->length % sizeof(Word);
    digest->length += (uint32_t)count;
    while (count > 0) {
        if (waiting == 0 && count >= sizeof(Word)) {
            size_t taken = sizeof(Word);
            if (WORDS_IN_REGISTERS)
                taken = takeWords(digest->state, bytes, count);
            else
                takeWord(digest->state, loadWord<Word>(bytes));
            bytes += taken;
            count -= taken;
            continue;
        }
        digest->pending |= (Word)*bytes++ << (8 * waiting);
        count--;
        if (++waiting == sizeof(Word)) {
            takeWord(digest->state, digest->pending);
            digest->pending = 0;
            waiting = 0;
        }
    }
}

// The last word carries the length's low byte in its top byte. SipHash
// gives 64 bits at once; HalfSipHash two 32-bit halves, one after the
// other.
template <typename Word>
uint64_t finishDigest(SipDigest<Word>* digest)
{
    Word* v = digest->state;
    takeWord(v, (Word)(digest->pending | (Word)(digest->length & 0xFF) << (8 * sizeof(Word) - 8)));
    if (sizeof(Word) == 8) {
        v[2] ^= 0xff;
        sipRounds(v, 4);
        return (uint64_t)(v[0] ^ v[1] ^ v[2] ^ v[3]);
    }
    v[2] ^= 0xee;
    sipRounds(v, 4);
    uint64_t low = (uint32_t)(v[1] ^ v[3]);
    v[1] ^= 0xdd;
    sipRounds(v, 4);
    return low | (uint64_t)(uint32_t)(v[1] ^ v[3]) << 32;
}

static inline int readDescriptor(int descriptor, unsigned char* buffer, unsigned size)
{
#if defined(_WIN32)
    return _read(descriptor, buffer, size);
#else
    return (int)read(descriptor, buffer, size);
#endif
}

// One buffer for every width, outside the templates: a static inside one
// would be placed among initialised data, in the file.
static unsigned char block[65536];

template <typename Word>
int addDescriptorToDigest(SipDigest<Word>* digest, int descriptor)
{
    for (;;) {
        int count = readDescriptor(descriptor, block, sizeof(block));
        if (count <= 0)
            return count == 0;
        addToDigest(digest, block, (size_t)count);
    }
}

// The widths in use: HalfSipHash everywhere (the record, and the run's
// check on 32-bit targets), SipHash for the run's check on 64-bit ones.
template void startDigest(SipDigest<uint32_t>*, const unsigned char*);
template void addToDigest(SipDigest<uint32_t>*, const unsigned char*, size_t);
template uint64_t finishDigest(SipDigest<uint32_t>*);
template int addDescriptorToDigest(SipDigest<uint32_t>*, int);
#if UINTPTR_MAX > 0xFFFFFFFFu
template void startDigest(SipDigest<uint64_t>*, const unsigned char*);
template void addToDigest(SipDigest<uint64_t>*, const unsigned char*, size_t);
template uint64_t finishDigest(SipDigest<uint64_t>*);
template int addDescriptorToDigest(SipDigest<uint64_t>*, int);
#endif
