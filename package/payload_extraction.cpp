// The extraction stage. It tests what decides its course (the opens, the
// signature, the name string, the lengths of the paths, the library file's
// write, close and check, and whether every read of the package succeeded) and
// trusts the rest. Each failure is reported here with
// its own text before the stage returns 0; the run adds its general one.
//
// Buffers are never overrun: a path the platform could not fit, a temporary
// directory too long for the library's path, or a name string that runs
// past the end of the file or of handOverPath are all failures, not
// truncations. Where the library file goes and how it is kept unchanged
// until it is unloaded is the library file's business (library_file.h).
#include "package/payload_extraction.h"

#include <stdint.h>
#include <stdio.h>

#include "bootstrap/error_reporting.h"
#include "bootstrap/messages.h"
#include "expand/bit_reader.h"
#include "expand/byte_stream.h"
#include "expand/lzss_expander.h"
#include "package/package_trailer.h"
#include "platform/library_file.h"
#include "platform/package_file.h"

ModuleHandle moduleInstance;
int exitWithSetupStatus;
char handOverPath[PATH_BUFFER_SIZE];

static PackageTrailer trailerCopy;
static PackageRecord recordCopy;

// Offsets go to a signed 32-bit seek from the start, as on the 32-bit stub.
static void seekFromStart(FILE* stream, uint32_t offset)
{
    fseek(stream, (long)(int32_t)offset, SEEK_SET);
}

// Puts the stored name over the file name at the end of handOverPath.
// 0 when the name runs past the end of the data or of the buffer.
static int copyStoredName(FILE* package)
{
    if (trailerCopy.nameOffset == 0)
        return 1;
    char* separator = findFileNameSeparator(handOverPath);
    if (!separator)
        return 1;
    seekFromStart(package, trailerCopy.nameOffset);
    char* target = separator + 1;
    char* end = handOverPath + PATH_BUFFER_SIZE;
    for (; target < end; target++) {
        int value = streamReadByte(package);
        if (value < 0)
            break;
        *target = (char)value;
        if (value == 0)
            return 1;
    }
    if (target < end)
        *target = 0;
    handOverPath[PATH_BUFFER_SIZE - 1] = 0;
    return 0;
}

// Expands the payload into the library file, closes it and holds it.
// Returns null when the held file is the complete library, or the text that
// tells why not: it could not be written or held unchanged, or the package
// could not be read whole, or what it expanded to is not the library its
// integrity record describes. The reader treats a failed read like the end
// of the data and reads on, so only the package stream's error state tells
// a short read from a sound one.
static const char* writeLibrary(FILE* package, FILE* library)
{
    BitReader* reader = openBitReader(package);
    if (reader) {
        expandStream(reader, library);
        closeBitReader(reader, 0);
    }
    uint64_t digest;
    int held = holdLibraryFile(library, &digest);
    if (ferror(package) || (held && recordCopy.present && digest != recordCopy.libraryDigest))
        return MESSAGE_PACKAGE_DAMAGED;
    return reader && held ? 0 : MESSAGE_CANNOT_CREATE_LIBRARY;
}

// The package's path with the stored name in place of its file name, or
// the short form of that path when the name does not fit behind the long
// one. Null, or the text that tells why it cannot be had.
static const char* buildHandOverPath(FILE* package)
{
    if (!queryHandOverPath(moduleInstance, handOverPath))
        return MESSAGE_CANNOT_OPEN_PACKAGE;
    for (int shortForm = 0; !copyStoredName(package); shortForm = 1)
        if (shortForm || !queryShortHandOverPath(moduleInstance, handOverPath))
            return MESSAGE_PACKAGE_DAMAGED;
    return 0;
}

// Everything before the library file: the package, its trailer and the
// hand-over path. Returns the package positioned at the payload, or null
// after reporting why not.
static FILE* openPayload(void)
{
    FILE* package = openPackageFile(moduleInstance);
    if (!package) {
        reportError(MESSAGE_CANNOT_OPEN_PACKAGE);
        return 0;
    }
    const char* failure = 0;
    // A record found beside a damaged signature still says what the author
    // chose; `present` is 1 or 0.
    int isPackage = readPackageTrailer(package, &trailerCopy, &recordCopy);
    exitWithSetupStatus = recordCopy.present & recordCopy.flags & RECORD_FLAG_EXIT_STATUS;
    if (!isPackage)
        failure = MESSAGE_PACKAGE_DAMAGED;
    else
        failure = buildHandOverPath(package);
    if (failure) {
        reportError(failure);
        fclose(package);
        return 0;
    }
    seekFromStart(package, trailerCopy.payloadOffset);
    return package;
}

int extractPayload(void)
{
    FILE* package = openPayload();
    if (!package)
        return 0;
    FILE* library = createLibraryFile();
    const char* failure = library ? writeLibrary(package, library) : MESSAGE_CANNOT_CREATE_LIBRARY;
    if (failure) {
        reportError(failure);
        removeLibraryFile();
    }
    fclose(package);
    return !failure;
}
