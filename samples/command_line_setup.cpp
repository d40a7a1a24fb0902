// A secondary library for the tests (Windows): appends the command line the
// package was started with, as GetCommandLineW gives it to Setup, to
// setup-calls.log beside the path it was handed, in UTF-8.
#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char commandLine[1024];
    if (!WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, commandLine, sizeof commandLine, 0, 0))
        return 1;
    appendBeside(handOverPath, "setup-calls.log", "Command line %s", commandLine);
    return 0;
}
