// The encoder of the package's LZMA payload: the properties byte, then
// LZMA1 range-coded data closed by the end marker (doc/format.md).
//
// The best mode finds matches with a binary tree (search depth 512, matches
// of up to 273 bytes) and chooses symbols by an optimal parse over their
// prices; the fast mode uses hash chains, a shallow search, matches of up
// to 32 bytes found at once and a lazy parse (about 4 times faster, about
// 10% bigger on libraries). Both are deterministic and use integers only,
// so every host writes the same bytes for the same input.
//
// Memory: the match finder's window is all of the input while its tables
// fit in the input's size plus 40 MiB (10 bytes per position in the best
// mode, 6 in the fast one), and is cut to what fits beyond that; on Linux
// each table is rounded up to whole 2 MiB pages, and the parser takes
// under 1 MiB. So the encoder takes at most the input's size plus 45 MiB
// besides the input and the stream (a 20 MB library: a 6 MB window).
#ifndef QEL_LZMA_ENCODER_H
#define QEL_LZMA_ENCODER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct LzmaProperties;

struct LzmaEncoderSettings {
    int fast;
    // Called after every 64 KiB encoded, and at the end; may be null.
    void (*progress)(void* context, uint64_t done, uint64_t total);
    void* context;
    // The stream's settings; null to have the encoder choose them (below).
    const LzmaProperties* properties;
};

// The stream's settings: literal context bits (lc), literal position bits
// (lp) and position bits (pb). The encoder tries lc=3 lp=0 pb=2 and
// lc=2 lp=0 pb=0 in the fast mode on 128 KiB of the library (8 slices
// spread evenly over it) and keeps the one that does better there (the
// first on a tie).
struct LzmaProperties {
    unsigned literalContextBits;
    unsigned literalPositionBits;
    unsigned positionBits;
};

// The properties byte: (pb * 5 + lp) * 9 + lc.
unsigned char lzmaPropertiesByte(const LzmaProperties* properties);

// `data` is the library after the x86 filter (the caller filters; see
// expand/x86_filter.h); it is read, never changed. Appends the properties
// byte, the range-coded data
// and the end marker to *stream. 1 on success, 0 when memory cannot be
// had or the input is 4 GiB or more.
int encodeLzmaPayload(const unsigned char* data, size_t size, const LzmaEncoderSettings* settings,
                      std::vector<unsigned char>* stream);

#endif
