// The extraction stage. It tests what decides its course (the opens, the
// signature, the integrity record, the name string, every seek and read of
// the package, the lengths of the paths, the library file's write, close
// and check) and trusts the rest. Each failure is reported here with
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
#include "bootstrap/stub_settings.h"
#include "package/package_reading.h"
#include "package/payload_reading.h"
#include "platform/library_file.h"
#include "platform/package_file.h"
#include "platform/unfolded.h"

ModuleHandle moduleInstance;
char handOverPath[PATH_BUFFER_SIZE];

static PackageCopy packageCopy;

// Puts the stored name over the file name at the end of handOverPath.
// 0 when the name does not fit behind the path's folder.
/*@ requires \valid_read(copy) && \separated(copy, handOverPath + (0 .. PATH_BUFFER_SIZE - 1)); */
static int copyStoredName(const PackageCopy* copy)
{
    char* separator = findFileNameSeparator(handOverPath);
    if (!copy->nameLength || !separator)
        return 1;
    char* target = separator + 1;
    const char* name = copy->name;
    // The name is read no further than the path is written: both move on
    // together, and the path stops at its buffer's end.
    /*@ loop invariant \base_addr(target) == \base_addr(&handOverPath[0]);
        loop invariant handOverPath + 1 <= target <= handOverPath + PATH_BUFFER_SIZE;
        loop invariant name == (const char*)copy->name + (target - (separator + 1));
        loop assigns target, name, handOverPath[0 .. PATH_BUFFER_SIZE - 1]; */
    do {
        if (target == handOverPath + PATH_BUFFER_SIZE) {
            handOverPath[PATH_BUFFER_SIZE - 1] = 0;
            return 0;
        }
    } while ((*target++ = *name++) != 0);
    return 1;
}

// Expands the payload into the library file, closes it and holds it.
// Returns null when the held file is the complete library, or the text that
// tells why not: it could not be written or held unchanged, or the package
// could not be read whole from within its regions, or what it expanded to
// is not the library its integrity record describes.
static const char* writeLibrary(FILE* package, FILE* library, const PackageCopy* copy)
{
    PayloadOutcome outcome = expandPayload(package, &copy->trailer, &copy->record, copy->trailerAt, library);
    uint64_t digest;
    int held = holdLibraryFile(library, &digest);
    if (outcome == PAYLOAD_DAMAGED || outcome == PAYLOAD_UNREADABLE)
        return MESSAGE_PACKAGE_DAMAGED;
    if (outcome != PAYLOAD_EXPANDED || !held)
        return MESSAGE_CANNOT_CREATE_LIBRARY;
    return copy->record.present && digest != copy->record.libraryDigest ? MESSAGE_PACKAGE_DAMAGED : 0;
}

// The package's path with the stored name in place of its file name, or
// the short form of that path when the name does not fit behind the long
// one. Null, or the text that tells why it cannot be had.
static const char* buildHandOverPath(const PackageCopy* copy)
{
    if (!queryHandOverPath(moduleInstance, handOverPath))
        return MESSAGE_CANNOT_OPEN_PACKAGE;
    for (int shortForm = 0; !copyStoredName(copy); shortForm = 1)
        if (shortForm || !queryShortHandOverPath(moduleInstance, handOverPath))
            return MESSAGE_PACKAGE_DAMAGED;
    return 0;
}

// Everything before the library file: the package, its trailer and the
// hand-over path. Returns the package positioned at the payload, or null
// after reporting why not.
static FILE* openPayload(PackageCopy* copy)
{
    FILE* package = openPackageFile(moduleInstance);
    if (!package) {
        reportError(MESSAGE_CANNOT_OPEN_PACKAGE);
        return 0;
    }
    const char* failure = MESSAGE_PACKAGE_DAMAGED;
    if (readPackage(package, copy) && recordHolds(copy, stubSettingsFlags()))
        failure = buildHandOverPath(copy);
    if (failure) {
        reportError(failure);
        fclose(package);
        return 0;
    }
    return package;
}

int extractPayload(void)
{
    PackageCopy* copy = unfolded(&packageCopy);
    FILE* package = openPayload(copy);
    if (!package)
        return 0;
    FILE* library = createLibraryFile(copy->record.flags);
    const char* failure = library ? writeLibrary(package, library, copy) : MESSAGE_CANNOT_CREATE_LIBRARY;
    if (failure) {
        reportError(failure);
        removeLibraryFile();
    }
    fclose(package);
    return !failure;
}
