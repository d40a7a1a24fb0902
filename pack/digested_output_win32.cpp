// The digested output on Windows: a plain msvcrt stream with a buffer of
// this file's own, whose bytes are digested where they leave it, in
// qelpack.exe's flushWriteBuffer (expand/byte_stream.h) when the buffer is
// full and in finishDigestedOutput for the rest, as the stub digests its
// library file.
#include "pack/digested_output.h"

#include "expand/byte_stream.h"
#include "package/package_format.h"
#include "platform/library_digest.h"

static FILE* digestedStream;
static LibraryDigest writtenDigest;
static uint64_t writtenSize;
// A buffer of the stream's from the start: msvcrt falls back to writing
// byte by byte, past flushWriteBuffer's digest, on a stream whose buffer
// it cannot allocate.
static char streamBuffer[DIGESTED_OUTPUT_BUFFER_SIZE];

FILE* openDigestedOutput(int descriptor, uint32_t recordFlags)
{
    FILE* stream = _fdopen(descriptor, "wb");
    if (!stream)
        return nullptr;
    setvbuf(stream, streamBuffer, _IOFBF, sizeof(streamBuffer));
    digestedStream = stream;
    startLibraryDigest(&writtenDigest, recordFlags);
    writtenSize = 0;
    return stream;
}

// The bytes waiting in the stream's buffer go into the digest.
static void digestBufferedBytes(FILE* stream)
{
    if (stream->_ptr > stream->_base) {
        size_t count = (size_t)(stream->_ptr - stream->_base);
        addToLibraryDigest(&writtenDigest, (const unsigned char*)stream->_base, count);
        writtenSize += count;
    }
}

// Every stream qelpack.exe writes byte by byte leaves its full buffer
// here; only the digested one's bytes are digested on their way out, and
// only until a write fails (the output is then refused anyway, and Wine's
// msvcrt keeps a buffer it could not write, to offer it again at the next
// byte).
int flushWriteBuffer(int value, FILE* stream)
{
    if (stream == digestedStream && !streamFailed(stream))
        digestBufferedBytes(stream);
    return _flsbuf(value, stream);
}

int finishDigestedOutput(FILE* stream, uint64_t* size, uint64_t* digest)
{
    digestBufferedBytes(stream);
    digestedStream = nullptr;
    int flushed = !streamFailed(stream) && fflush(stream) == 0;
    *size = writtenSize;
    *digest = finishLibraryDigest(&writtenDigest);
    return flushed;
}
