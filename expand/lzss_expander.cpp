// The LZSS expander. Copies go one byte at a time through the window, so a
// copy that overlaps its own output repeats what it has just produced, and
// a copy from the slot about to be written yields the byte from 4096 bytes
// earlier (or 0 where nothing was ever written).
//
// Built for speed, the expander also takes its tokens in place from the
// bytes the package stream has already buffered, eight at a time, while
// the longest token fits in them; the bit reader's state is turned into a
// place in that buffer and back, so the same bytes are taken from the
// stream at the same moments as bit by bit, and every token near the end
// of the buffer, or of the data, goes through the bit reader. Built for
// size, only the bit reader is there.
#include "expand/lzss_expander.h"

#include <stdint.h>
#include <string.h>

#include "expand/byte_stream.h"

unsigned char window[WINDOW_SIZE];

#if !defined(__OPTIMIZE_SIZE__)
enum { PEEK_BYTES = 8 };   // read at once: the longest token and its offset fit

/*@ requires \valid_read(bytes + (0 .. 7));
    assigns \nothing; */
static inline uint64_t loadBigEndian64(const unsigned char* bytes)
{
    uint64_t value;
    memcpy(&value, bytes, sizeof(value));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    value = __builtin_bswap64(value);
#endif
    return value;
}

// Moves `count` bytes (MIN_COPY to MAX_COPY) as memmove does: every byte
// is loaded before any is stored.
/*@ requires MIN_COPY <= count <= MAX_COPY;
    requires \valid(to + (0 .. count - 1)) && \valid_read(from + (0 .. count - 1));
    assigns to[0 .. count - 1]; */
static inline void moveShort(unsigned char* to, const unsigned char* from, unsigned count)
{
    if (count >= 8) {
        uint64_t head, middle, tail;
        memcpy(&head, from, 8);
        memcpy(&middle, from + 8 * (count > 16), 8);
        memcpy(&tail, from + count - 8, 8);
        memcpy(to, &head, 8);
        memcpy(to + 8 * (count > 16), &middle, 8);
        memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
        uint32_t head, tail;
        memcpy(&head, from, 4);
        memcpy(&tail, from + count - 4, 4);
        memcpy(to, &head, 4);
        memcpy(to + count - 4, &tail, 4);
    } else {
        uint16_t head, tail;
        memcpy(&head, from, 2);
        memcpy(&tail, from + count - 2, 2);
        memcpy(to, &head, 2);
        memcpy(to + count - 2, &tail, 2);
    }
}

// A copy within the window, with the same result as byte by byte: whole
// where neither side wraps and the copy does not read what it writes.
/*@ requires \valid(windowPos) && from < WINDOW_SIZE && *windowPos < WINDOW_SIZE && MIN_COPY <= count <= MAX_COPY;
    assigns window[0 .. WINDOW_SIZE - 1], *windowPos; */
static inline void copyInWindow(unsigned from, unsigned count, unsigned* windowPos)
{
    unsigned to = *windowPos;
    //@ split count;
    if (from + count <= WINDOW_SIZE && to + count <= WINDOW_SIZE && (from >= to || to - from >= count)) {
        moveShort(window + to, window + from, count);
    } else {
        /*@ loop assigns i, window[0 .. WINDOW_SIZE - 1];
            loop variant count - i; */
        for (unsigned i = 0; i < count; i++)
            window[(to + i) & WINDOW_MASK] = window[(from + i) & WINDOW_MASK];
    }
    *windowPos = (to + count) & WINDOW_MASK;
}

// Writes the `count` bytes of the window from slot `from` on, wrapping.
/*@ requires from < WINDOW_SIZE && count <= WINDOW_SIZE;
    assigns \nothing; */
static inline void writeFromWindow(unsigned from, unsigned count, FILE* output)
{
    unsigned first = WINDOW_SIZE - from < count ? WINDOW_SIZE - from : count;
    streamWriteBytes(window + from, first, output);
    streamWriteBytes(window, count - first, output);
}

// Expands tokens from the stream's buffer while it holds PEEK_BYTES from
// the byte of the next bit on. 0 at the end marker; 1 when the buffer runs
// short, with the reader and the stream where the bit reader would have
// left them.
//@ requires \valid(reader) && reader->mask != 0 && \valid(windowPos) && *windowPos < WINDOW_SIZE;
static int expandBuffered(BitReader* reader, FILE* output, unsigned* windowPos)
{
    const unsigned char* next;
    const unsigned char* end;
    streamBufferedBytes(reader->stream, &next, &end);
    if (!next)
        return 1;
    // The byte that holds the next bit, and how many of its bits are spent.
    // A rack with bits left in it is the byte the stream handed out last.
    const unsigned char* in = next;
    unsigned used = 0;
    if (reader->mask != 0x80) {
        in = next - 1;
        used = 7 - (unsigned)__builtin_ctz(reader->mask);
    }
    //@ assert used <= 7;
    if (end - in < PEEK_BYTES)
        return 1;
    // Produced bytes go into the window, and from there to the output a
    // span at a time, well before the window comes round to them again.
    unsigned position = *windowPos;
    unsigned waiting = 0;   // produced, not yet written: the slots before `position`
    int more = 1;
    // Every token takes at least one byte, and no more than three, from
    // where the last one left off: so `in` ends within the buffered range.
    /*@ loop invariant in_base: \base_addr(in) == \base_addr(next) && \base_addr(end) == \base_addr(next);
        loop invariant in_from: next - 1 <= in;
        loop invariant in_to: in <= end - PEEK_BYTES;
        loop invariant used_bits: used <= 7;
        loop assigns in, used, position, waiting, more, window[0 .. WINDOW_SIZE - 1];
        loop variant end - in; */
    do {
        uint64_t bits = loadBigEndian64(in) << used;
        if (bits >> 63) {
            window[position] = (unsigned char)(bits >> (63 - LITERAL_BITS));
            position = (position + 1) & WINDOW_MASK;
            waiting++;
            used += LITERAL_COST;
        } else {
            unsigned slot = (unsigned)(bits >> (63 - POSITION_BITS)) & WINDOW_MASK;
            if (slot == END_POSITION) {
                used += END_COST;
                more = 0;
            } else {
                unsigned code = (unsigned)(bits >> (63 - POSITION_BITS - LENGTH_BITS)) & ((1u << LENGTH_BITS) - 1);
                copyInWindow(slot, code + MIN_COPY, &position);
                waiting += code + MIN_COPY;
                used += COPY_COST;
            }
        }
        //@ split used;
        //@ assert token_bytes: 8 <= used <= 24 && used >> 3 == used / 8;
        in += used >> 3;
        used &= 7;
        //@ merge used;
        if (waiting >= WINDOW_SIZE / 2) {
            writeFromWindow((position - waiting) & WINDOW_MASK, waiting, output);
            waiting = 0;
        }
    } while (more && end - in >= PEEK_BYTES);
    writeFromWindow((position - waiting) & WINDOW_MASK, waiting, output);
    *windowPos = position;
    if (used) {
        reader->rack = *in++;
        reader->mask = (unsigned char)(0x80 >> used);
    } else {
        reader->mask = 0x80;
    }
    streamTakeBufferedBytes(reader->stream, in);
    return more;
}
#else
static inline int expandBuffered(BitReader* reader, FILE* output, unsigned* windowPos)
{
    (void)reader;
    (void)output;
    (void)windowPos;
    return 1;
}
#endif

void expandStream(BitReader* reader, FILE* output)
{
    memset(window, 0, sizeof(window));
    unsigned windowPos = WINDOW_START;
    // Between runs of tokens taken in place, one token through the bit
    // reader (built for size, every token).
    for (;;) {
        if (!expandBuffered(reader, output, &windowPos))
            return;
        if (readBit(reader)) {
            unsigned char value = (unsigned char)readBits(reader, LITERAL_BITS);
            streamWriteByte(value, output);
            window[windowPos] = value;
            windowPos = (windowPos + 1) & WINDOW_MASK;
            continue;
        }
        unsigned position = readBits(reader, POSITION_BITS);
        if (position == END_POSITION)
            return;
        unsigned count = readBits(reader, LENGTH_BITS) + MIN_COPY;
        for (unsigned i = 0; i < count; i++) {
            unsigned char value = window[(position + i) & WINDOW_MASK];
            streamWriteByte(value, output);
            window[windowPos] = value;
            windowPos = (windowPos + 1) & WINDOW_MASK;
        }
    }
}
