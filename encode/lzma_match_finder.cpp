// The LZMA encoder's match finder; see lzma_match_finder.h.
#include "encode/lzma_match_finder.h"

#include <string.h>

#include "encode/table_memory.h"

enum : uint32_t {
    HASH2_SIZE = 1 << 10,
    HASH3_SIZE = 1 << 16,
    HASH4_BITS_MIN = 16,
    HASH4_BITS_MAX = 22,
    MEMORY_ALLOWANCE = 40u << 20     // bytes beyond the input's size
};

static uint32_t hashBits(uint32_t window)
{
    uint32_t bits = HASH4_BITS_MIN;
    while (bits < HASH4_BITS_MAX && (1u << (bits + 1)) <= window)
        bits++;
    return bits;
}

// The window: all of the input, unless the finder's tables for it would
// take more than the input's size plus MEMORY_ALLOWANCE; then as many
// positions as fit (the hash table takes up to 2 bytes per position).
uint32_t lzmaWindowSize(uint32_t kind, size_t size)
{
    uint64_t perPosition = kind == LZMA_FINDER_TREE ? 10 : 6;
    uint64_t window = ((uint64_t)size + MEMORY_ALLOWANCE) / perPosition;
    if (window > size)
        window = size;
    return window ? (uint32_t)window : 1;
}

int openLzmaMatchFinder(LzmaMatchFinder* finder, const unsigned char* data, uint32_t size, uint32_t kind,
                        uint32_t depth, uint32_t niceLength)
{
    memset(finder, 0, sizeof *finder);
    finder->data = data;
    finder->size = size;
    finder->kind = kind;
    finder->window = lzmaWindowSize(kind, size);
    finder->depth = depth;
    finder->niceLength = niceLength;
    finder->hashMask = (1u << hashBits(finder->window / 2)) - 1;
    size_t linkCount = (size_t)finder->window * (kind == LZMA_FINDER_TREE ? 2 : 1);
    size_t hashCount = HASH2_SIZE + HASH3_SIZE + (size_t)finder->hashMask + 1;
    finder->hash2 = (uint32_t*)allocateTable(hashCount * sizeof(uint32_t), 1);
    finder->links = (uint32_t*)allocateTable(linkCount * sizeof(uint32_t), 0);
    if (!finder->hash2 || !finder->links) {
        closeLzmaMatchFinder(finder);
        return 0;
    }
    finder->hash3 = finder->hash2 + HASH2_SIZE;
    finder->hash4 = finder->hash3 + HASH3_SIZE;
    return 1;
}

void closeLzmaMatchFinder(LzmaMatchFinder* finder)
{
    freeTable(finder->hash2);
    freeTable(finder->links);
    finder->hash2 = finder->hash3 = finder->hash4 = finder->links = 0;
}

static inline uint32_t read32(const unsigned char* bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

struct Hashes {
    uint32_t h2, h3, h4;
};

static inline Hashes hashesAt(const LzmaMatchFinder* finder, const unsigned char* bytes)
{
    uint32_t word = read32(bytes);
    Hashes hashes;
    hashes.h2 = (word & 0xFFFF) * 0x9E37u >> 6 & (HASH2_SIZE - 1);
    hashes.h3 = ((word & 0xFFFFFF) * 0x9E3779B1u) >> 16;
    hashes.h4 = (word * 0x9E3779B1u) >> (32 - 22) & finder->hashMask;
    return hashes;
}

// The window slot of the position `delta` bytes back.
static inline uint32_t slotBack(const LzmaMatchFinder* finder, uint32_t delta)
{
    return delta <= finder->cyclic ? finder->cyclic - delta : finder->cyclic - delta + finder->window;
}

static inline void advance(LzmaMatchFinder* finder)
{
    finder->position++;
    if (++finder->cyclic == finder->window)
        finder->cyclic = 0;
}

// Reports the 2- and 3-byte candidates of the hash tables; returns the
// longest length reported.
static uint32_t shortMatches(LzmaMatchFinder* finder, const Hashes* hashes, uint32_t limit, LzmaMatch* matches,
                             uint32_t* count)
{
    const unsigned char* current = finder->data + finder->position;
    uint32_t best = 1;
    uint32_t stamp = finder->position + 1;
    uint32_t candidates[2] = {finder->hash2[hashes->h2], finder->hash3[hashes->h3]};
    finder->hash2[hashes->h2] = stamp;
    finder->hash3[hashes->h3] = stamp;
    for (int i = 0; i < 2; i++) {
        uint32_t candidate = candidates[i];
        uint32_t delta = stamp - candidate;
        if (candidate == 0 || delta > finder->window || (i == 1 && candidate == candidates[0]))
            continue;
        uint32_t length = commonLength(current, current - delta, 0, limit);
        if (length > best) {
            best = length;
            matches[*count].length = length;
            matches[*count].distance = delta - 1;
            ++*count;
        }
    }
    return best;
}

// Inserts the current position at the root of its tree, reporting the
// longer matches met on the way down (when `matches` is not null).
static void walkTree(LzmaMatchFinder* finder, uint32_t candidate, uint32_t limit, uint32_t best,
                     LzmaMatch* matches, uint32_t* count)
{
    const unsigned char* current = finder->data + finder->position;
    uint32_t stamp = finder->position + 1;
    uint32_t* links = finder->links;
    uint32_t* smallerSide = links + 2 * finder->cyclic;
    uint32_t* largerSide = smallerSide + 1;
    uint32_t smallerLength = 0, largerLength = 0;
    uint32_t depth = finder->depth;
    for (;;) {
        uint32_t delta = stamp - candidate;
        if (candidate == 0 || delta > finder->window || depth-- == 0) {
            *smallerSide = *largerSide = 0;
            return;
        }
        uint32_t* pair = links + 2 * slotBack(finder, delta);
        const unsigned char* earlier = current - delta;
        uint32_t length = smallerLength < largerLength ? smallerLength : largerLength;
        length = commonLength(current, earlier, length, limit);
        if (length > best && matches) {
            best = length;
            matches[*count].length = length;
            matches[*count].distance = delta - 1;
            ++*count;
        }
        if (length == limit) {
            // Equal as far as may be compared: it takes the new node's place.
            *smallerSide = pair[0];
            *largerSide = pair[1];
            return;
        }
        if (earlier[length] < current[length]) {
            *smallerSide = candidate;
            smallerSide = pair + 1;
            candidate = *smallerSide;
            smallerLength = length;
        } else {
            *largerSide = candidate;
            largerSide = pair;
            candidate = *largerSide;
            largerLength = length;
        }
    }
}

// Follows the chain of earlier positions with the same 4-byte hash.
static void walkChain(LzmaMatchFinder* finder, uint32_t candidate, uint32_t limit, uint32_t best,
                      LzmaMatch* matches, uint32_t* count)
{
    const unsigned char* current = finder->data + finder->position;
    uint32_t stamp = finder->position + 1;
    finder->links[finder->cyclic] = candidate;
    if (!matches)
        return;
    uint32_t depth = finder->depth;
    for (;;) {
        uint32_t delta = stamp - candidate;
        if (candidate == 0 || delta > finder->window || depth-- == 0)
            return;
        const unsigned char* earlier = current - delta;
        if (earlier[best] == current[best]) {
            uint32_t length = commonLength(current, earlier, 0, limit);
            if (length > best) {
                best = length;
                matches[*count].length = length;
                matches[*count].distance = delta - 1;
                ++*count;
                if (length == limit)
                    return;
            }
        }
        candidate = finder->links[slotBack(finder, delta)];
    }
}

static uint32_t enterPosition(LzmaMatchFinder* finder, LzmaMatch* matches)
{
    uint32_t left = finder->size - finder->position;
    uint32_t count = 0;
    if (left < 4) {
        advance(finder);
        return 0;
    }
    uint32_t limit = left < finder->niceLength ? left : finder->niceLength;
    Hashes hashes = hashesAt(finder, finder->data + finder->position);
    if (left > 4) {
        // The next position's table entries, fetched while this one searches.
        Hashes next = hashesAt(finder, finder->data + finder->position + 1);
        __builtin_prefetch(finder->hash4 + next.h4);
        __builtin_prefetch(finder->hash3 + next.h3);
    }
    uint32_t best = matches ? shortMatches(finder, &hashes, limit, matches, &count) : 1;
    if (!matches) {
        finder->hash2[hashes.h2] = finder->position + 1;
        finder->hash3[hashes.h3] = finder->position + 1;
    }
    uint32_t candidate = finder->hash4[hashes.h4];
    finder->hash4[hashes.h4] = finder->position + 1;
    if (best >= limit)
        matches = 0;    // nothing longer to find; the position is still entered
    if (finder->kind == LZMA_FINDER_TREE)
        walkTree(finder, candidate, limit, best, matches, &count);
    else
        walkChain(finder, candidate, limit, best, matches, &count);
    advance(finder);
    return count;
}

uint32_t findLzmaMatches(LzmaMatchFinder* finder, LzmaMatch* matches)
{
    return enterPosition(finder, matches);
}

void skipLzmaPositions(LzmaMatchFinder* finder, uint32_t count)
{
    while (count--)
        enterPosition(finder, 0);
}
