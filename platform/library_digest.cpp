// The record's library digest in the function the record names; see
// library_digest.h. Bytes reach each lane through the record's own
// HalfSipHash (keyed_digest.cpp), a word at a time; where speed is wanted,
// whole stripes take a road of their own that runs the sixteen lanes side
// by side, with the same result.
#include "platform/library_digest.h"

#include <string.h>

#include "package/package_format.h"
#include "platform/sip_rounds.h"

// The 32-bit stub, built for size, has no road of its own for stripes.
#if !defined(__OPTIMIZE_SIZE__) || UINTPTR_MAX > 0xFFFFFFFFu
enum { STRIPES_SIDE_BY_SIDE = 1 };
#else
enum { STRIPES_SIDE_BY_SIDE = 0 };
#endif

#if defined(__GNUC__) && !defined(__clang__)
#define LANES_FOR_SPEED __attribute__((optimize("O3")))
#else
#define LANES_FOR_SPEED
#endif

// Takes the whole stripes of `count` bytes into the lanes, which hold no
// pending bytes; returns the bytes taken. The lanes' states run through a
// copy that nothing else can reach, which the compiler keeps in vector
// registers.
LANES_FOR_SPEED static size_t takeStripes(RecordDigest* lanes, const unsigned char* bytes, size_t count)
{
    uint32_t v[4][LANE_COUNT];
    for (int j = 0; j < LANE_COUNT; j++)
        for (int i = 0; i < 4; i++)
            v[i][j] = lanes[j].state[i];
    size_t taken = 0;
    for (; count - taken >= LANE_STRIPE_SIZE; taken += LANE_STRIPE_SIZE) {
        for (int j = 0; j < LANE_COUNT; j++) {
            uint32_t s[4] = {v[0][j], v[1][j], v[2][j], v[3][j]};
            takeWord(s, loadWord<uint32_t>(bytes + taken + 4 * j));
            v[0][j] = s[0], v[1][j] = s[1], v[2][j] = s[2], v[3][j] = s[3];
        }
    }
    for (int j = 0; j < LANE_COUNT; j++) {
        for (int i = 0; i < 4; i++)
            lanes[j].state[i] = v[i][j];
        lanes[j].length += (uint32_t)(taken / LANE_COUNT);
    }
    return taken;
}

void startLibraryDigest(LibraryDigest* digest, uint32_t recordFlags)
{
    digest->laneCount = recordFlags & RECORD_FLAG_LANE_DIGEST ? LANE_COUNT : 1;
    digest->length = 0;
    for (int j = 0; j < LANE_COUNT; j++)
        startDigest(&digest->lanes[j], (const unsigned char*)PACKAGE_SIGNATURE);
}

void addToLibraryDigest(LibraryDigest* digest, const unsigned char* bytes, size_t count)
{
    if (digest->laneCount == 1) {
        addToDigest(&digest->lanes[0], bytes, count);
        return;
    }
    while (count > 0) {
        size_t piece = 4 - digest->length % 4;
        if (STRIPES_SIDE_BY_SIDE && digest->length % LANE_STRIPE_SIZE == 0 && count >= LANE_STRIPE_SIZE)
            piece = takeStripes(digest->lanes, bytes, count);
        else
            addToDigest(&digest->lanes[digest->length / 4 % LANE_COUNT], bytes, piece = piece < count ? piece : count);
        digest->length += (uint32_t)piece;
        bytes += piece;
        count -= piece;
    }
}

uint64_t finishLibraryDigest(LibraryDigest* digest)
{
    if (digest->laneCount == 1)
        return finishDigest(&digest->lanes[0]);
    RecordDigest result;
    startDigest(&result, (const unsigned char*)PACKAGE_SIGNATURE);
    for (int j = 0; j < LANE_COUNT; j++) {
        uint64_t lane = finishDigest(&digest->lanes[j]);
        addToDigest(&result, (const unsigned char*)&lane, sizeof(lane));   // little-endian, as every target is
    }
    return finishDigest(&result);
}
