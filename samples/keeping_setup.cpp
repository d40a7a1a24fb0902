// A secondary library for the fault-injection tests (POSIX only). Each call
// appends one line with the path it was handed to setup-calls.log, as
// recording_setup does, and makes a hard link named loaded-library.so to
// the file it was itself loaded from, both in the directory that path
// names. The link outlives the stub's deletion of _setup.dll, so a test can
// compare, byte for byte, the library that actually ran with the one packed;
// a link makes no read or write of the library file that a test would have
// to tell apart from the stub's own.
#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char logPath[1024], linkPath[1024];
    if (!besidePath(handOverPath, "setup-calls.log", logPath, sizeof(logPath)) ||
        !besidePath(handOverPath, "loaded-library.so", linkPath, sizeof(linkPath)))
        return 0;
    Dl_info self;
    if (dladdr((void*)&Setup, &self) && self.dli_fname)
        link(self.dli_fname, linkPath);
    FILE* log = fopen(logPath, "ab");
    if (!log)
        return 0;
    fprintf(log, "Setup %s\n", handOverPath);
    fclose(log);
    return 0;
}
