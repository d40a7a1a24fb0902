// A secondary library for the fault-injection tests (POSIX only). Each call
// appends one line with the path it was handed to setup-calls.log, as
// recording_setup does, and copies the file it was itself loaded from to
// loaded-library.so, both in the directory that path names. The copy
// outlives the stub's removal of its library, so a test can compare, byte
// for byte, the library that actually ran with the one packed.
#include <dlfcn.h>
#include <stdio.h>

#include "beside_path.h"
#include "setup_entry.h"

static void copyFile(const char* from, const char* to)
{
    FILE* input = fopen(from, "rb");
    FILE* output = input ? fopen(to, "wb") : 0;
    char block[65536];
    size_t count;
    while (output && (count = fread(block, 1, sizeof(block), input)) > 0)
        fwrite(block, 1, count, output);
    if (output)
        fclose(output);
    if (input)
        fclose(input);
}

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char copyPath[1024];
    if (!besidePath(handOverPath, "loaded-library.so", copyPath, sizeof(copyPath)))
        return 0;
    Dl_info self;
    if (dladdr((void*)&Setup, &self) && self.dli_fname)
        copyFile(self.dli_fname, copyPath);
    appendBeside(handOverPath, "setup-calls.log", "Setup %s", handOverPath);
    return 0;
}
