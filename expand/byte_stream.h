// One-byte reads and writes on the C library's buffered streams.
//
// The stub and its tools are single-threaded, so the forms without a lock
// are used: they are the same buffered operations without taking the
// stream's lock for every byte, which is most of the cost of a byte in the
// expander's loop. On POSIX these are getc_unlocked and putc_unlocked. On
// Windows the mingw headers give _getc_nolock and _putc_nolock as inline
// code over the stream's public buffer pointer and count, falling back to
// msvcrt's exported _filbuf and _flsbuf when the buffer is empty or full;
// the image's imports stay within msvcrt. On Windows a full buffer goes
// out through flushWriteBuffer, which each program that writes this way
// defines: the stub digests the library file's bytes there on their way
// to the file. On Windows a stream's error flag and descriptor are read
// from the stream itself, where the mingw headers lay them out, as its
// buffer is: no call for either.
#ifndef QEL_BYTE_STREAM_H
#define QEL_BYTE_STREAM_H

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
// Does what msvcrt's _flsbuf does for the full buffer of `stream` (writes
// it out and starts the next one with `value`), with whatever the program
// needs done with the buffer's bytes first.
int flushWriteBuffer(int value, FILE* stream);
#endif

// The next byte as 0 to 255, or -1 at the end of the data or on an error.
static inline int streamReadByte(FILE* stream)
{
#if defined(_WIN32)
    return _getc_nolock(stream);
#else
    return getc_unlocked(stream);
#endif
}

// Appends one byte; the result is left to the stream's error state.
static inline void streamWriteByte(int value, FILE* stream)
{
#if defined(_WIN32)
    if (--stream->_cnt >= 0)
        *stream->_ptr++ = (char)value;
    else
        flushWriteBuffer(value, stream);
#else
    putc_unlocked(value, stream);
#endif
}

// The bytes `stream` has read ahead into its buffer and not yet handed
// out: from *next up to *end (an empty range where the C library's buffer
// cannot be seen). A reader may take them in place, then tell the stream
// how far it took them with streamTakeBufferedBytes: the same bytes, at the
// same moments, as one-byte reads would have taken.
static inline void streamBufferedBytes(FILE* stream, const unsigned char** next, const unsigned char** end)
{
#if defined(_WIN32)
    *next = (const unsigned char*)stream->_ptr;
    *end = *next + (stream->_cnt > 0 ? stream->_cnt : 0);
#elif defined(__GLIBC__)
    *next = (const unsigned char*)stream->_IO_read_ptr;
    *end = (const unsigned char*)stream->_IO_read_end;
#else
    *next = *end = 0;
    (void)stream;
#endif
}

// Marks the buffered bytes before `next` (within the range that
// streamBufferedBytes gave) as read.
static inline void streamTakeBufferedBytes(FILE* stream, const unsigned char* next)
{
#if defined(_WIN32)
    stream->_cnt -= (int)((const char*)next - stream->_ptr);
    stream->_ptr = (char*)next;
#elif defined(__GLIBC__)
    stream->_IO_read_ptr = (char*)next;
#else
    (void)stream;
    (void)next;
#endif
}

// Appends `count` bytes: copied straight into the stream's buffer while it
// has room, and through streamWriteByte where it has none, so the buffer
// fills, and goes out, as it would byte by byte.
static inline void streamWriteBytes(const unsigned char* bytes, size_t count, FILE* stream)
{
    while (count) {
#if defined(_WIN32)
        size_t room = stream->_cnt > 0 ? (size_t)stream->_cnt : 0;
        char* next = stream->_ptr;
#elif defined(__GLIBC__)
        char* next = stream->_IO_write_ptr;
        size_t room = stream->_IO_write_end > next ? (size_t)(stream->_IO_write_end - next) : 0;
#else
        char* next = 0;
        size_t room = 0;
#endif
        if (room == 0) {
            streamWriteByte(*bytes++, stream);
            count--;
            continue;
        }
        size_t taken = room < count ? room : count;
        memcpy(next, bytes, taken);
#if defined(_WIN32)
        stream->_cnt -= (int)taken;
        stream->_ptr += taken;
#elif defined(__GLIBC__)
        stream->_IO_write_ptr += taken;
#endif
        bytes += taken;
        count -= taken;
    }
}

// Nonzero once a read or write on `stream` has failed.
static inline int streamFailed(FILE* stream)
{
#if defined(_WIN32)
    return stream->_flag & _IOERR;
#else
    return ferror(stream);
#endif
}

#if defined(_WIN32)
// The C runtime descriptor `stream` reads or writes through.
static inline int streamDescriptor(FILE* stream)
{
    return stream->_file;
}
#endif

#endif
