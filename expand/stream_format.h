// The compressed stream's constants, defined once for the expander, the
// encoder and the tests.
//
// The stream is LZSS over a 4096-byte window that starts all zero with its
// write position at slot 1. A literal token is a 1 bit and a byte; a copy
// token is a 0 bit, an absolute 12-bit window slot and a 4-bit length code;
// slot 0 marks the end. doc/format.md tells the whole story.
#ifndef QEL_STREAM_FORMAT_H
#define QEL_STREAM_FORMAT_H

enum {
    WINDOW_SIZE = 4096,
    WINDOW_MASK = WINDOW_SIZE - 1,
    WINDOW_START = 1,          // slot of the first byte produced
    LITERAL_BITS = 8,          // byte value of a literal token
    POSITION_BITS = 12,        // window slot of a copy; 0 is the end marker
    LENGTH_BITS = 4,           // length code of a copy
    MIN_COPY = 2,              // length code 0
    MAX_COPY = MIN_COPY + (1 << LENGTH_BITS) - 1,   // 17
    END_POSITION = 0,
    LITERAL_COST = 1 + LITERAL_BITS,                // 9 bits
    COPY_COST = 1 + POSITION_BITS + LENGTH_BITS,    // 17 bits
    END_COST = 1 + POSITION_BITS                    // 13 bits
};

#endif
