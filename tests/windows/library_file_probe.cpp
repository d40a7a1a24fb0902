// A Windows program for the tests: the stub's library file through the
// real Win32 API, held after writing. A library whose every byte went
// through the stub's byte writer holds; one that also took bytes by another
// road, here a write on the file's own descriptor that bypasses the stream,
// does not, as a change by another program before the hold would not.
//
//   library_file_probe.exe
//
// Prints "sound HELD bypassed HELD" (1 or 0 each) and exits with 0 when
// the first held and the second did not.
#include <io.h>
#include <stdio.h>

#include "expand/byte_stream.h"
#include "package/package_format.h"
#include "platform/library_file.h"

// 300,000 bytes of a pattern: many of msvcrt's buffers, and a partial one.
static FILE* writeLibrary(void)
{
    FILE* library = createLibraryFile(RECORD_FLAG_LANE_DIGEST);
    if (library)
        for (unsigned i = 0; i < 300000; i++)
            streamWriteByte((int)((i * 7 + i / 251) & 0xFF), library);
    return library;
}

int main()
{
    FILE* library = writeLibrary();
    uint64_t content;
    int sound = library && holdLibraryFile(library, &content);
    removeLibraryFile();

    library = writeLibrary();
    int bypassed = 0;
    if (library && fflush(library) == 0 && _write(_fileno(library), "intruder", 8) == 8)
        bypassed = holdLibraryFile(library, &content);
    removeLibraryFile();

    printf("sound %d bypassed %d\n", sound, bypassed);
    return sound == 1 && bypassed == 0 ? 0 : 1;
}
