// The digested output on POSIX: a stream of the C library's own
// (fopencookie) whose write function adds each block to the digest, then
// writes it whole to the descriptor.
#include "pack/digested_output.h"

#include <unistd.h>

#include "package/package_format.h"
#include "platform/library_digest.h"

static int outputDescriptor = -1;
static LibraryDigest writtenDigest;
static uint64_t writtenSize;
static char streamBuffer[DIGESTED_OUTPUT_BUFFER_SIZE];

// The stream's writes: the block is digested, then written whole; -1 with
// errno set when a write fails.
static ssize_t digestAndWrite(void*, const char* bytes, size_t count)
{
    addToLibraryDigest(&writtenDigest, (const unsigned char*)bytes, count);
    writtenSize += count;
    for (size_t done = 0; done < count;) {
        ssize_t written = write(outputDescriptor, bytes + done, count - done);
        if (written < 0)
            return -1;
        done += (size_t)written;
    }
    return (ssize_t)count;
}

// fclose closes the descriptor, and fails when its close does.
static int closeDescriptor(void*)
{
    int closed = close(outputDescriptor);
    outputDescriptor = -1;
    return closed;
}

FILE* openDigestedOutput(int descriptor, uint32_t recordFlags)
{
    cookie_io_functions_t functions = {nullptr, digestAndWrite, nullptr, closeDescriptor};
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (!stream)
        return nullptr;
    setvbuf(stream, streamBuffer, _IOFBF, sizeof(streamBuffer));
    outputDescriptor = descriptor;
    startLibraryDigest(&writtenDigest, recordFlags);
    writtenSize = 0;
    return stream;
}

int finishDigestedOutput(FILE* stream, uint64_t* size, uint64_t* digest)
{
    int flushed = !ferror(stream) && fflush(stream) == 0;
    *size = writtenSize;
    *digest = finishLibraryDigest(&writtenDigest);
    return flushed;
}
