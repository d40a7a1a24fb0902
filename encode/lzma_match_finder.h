// Finds the LZMA encoder's matches: at each position, in turn, a list of
// matches of increasing length, each with the nearest distance found for
// it. Two kinds: a binary tree of earlier positions ordered by their
// bytes (the best mode: every length found up to a search depth), and
// hash chains (the fast mode). Both key on the next 4 bytes, with direct
// tables for 2- and 3-byte matches.
//
// Memory: the tree takes 8 bytes and the chains 4 bytes per position of
// the window (the positions a match may reach back to), plus a hash table
// of at most 4 bytes per window position; see lzmaWindowSize().
#ifndef QEL_LZMA_MATCH_FINDER_H
#define QEL_LZMA_MATCH_FINDER_H

#include <stddef.h>
#include <stdint.h>

#include "encode/common_length.h"
#include "encode/lzma_model.h"

struct LzmaMatch {
    uint32_t length;
    uint32_t distance;    // as coded: distance - 1
};

enum { LZMA_MATCHES_MAX = LZMA_MAX_MATCH + 1 };

enum { LZMA_FINDER_TREE, LZMA_FINDER_CHAINS };

struct LzmaMatchFinder {
    const unsigned char* data;
    uint32_t size;
    uint32_t position;        // the next position to be entered
    uint32_t kind;
    uint32_t window;          // positions kept
    uint32_t cyclic;          // position % window
    uint32_t depth;           // candidates looked at per position
    uint32_t niceLength;      // a match this long ends the search
    uint32_t hashMask;
    uint32_t* hash2;          // newest position + 1 per 2-byte hash, 0 = none
    uint32_t* hash3;
    uint32_t* hash4;
    uint32_t* links;          // tree: two per window slot; chains: one
};

// The window for `size` bytes of input in the finder of `kind`: all of
// the input when the memory allows; see the header comment.
uint32_t lzmaWindowSize(uint32_t kind, size_t size);

// 1 on success, 0 when memory cannot be had.
int openLzmaMatchFinder(LzmaMatchFinder* finder, const unsigned char* data, uint32_t size, uint32_t kind,
                        uint32_t depth, uint32_t niceLength);
void closeLzmaMatchFinder(LzmaMatchFinder* finder);

// Enters the next position and writes its matches to `matches`, shortest
// first; returns how many. None when fewer than 4 bytes are left.
uint32_t findLzmaMatches(LzmaMatchFinder* finder, LzmaMatch* matches);

// Enters the next `count` positions without reporting their matches.
void skipLzmaPositions(LzmaMatchFinder* finder, uint32_t count);

#endif
