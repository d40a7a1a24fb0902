// A secondary library that imports qeldep.dll, as real ones import DLLs
// that are not among Windows' known DLLs. Setup appends "Setup PATH ORIGIN"
// to setup-calls.log beside the hand-over path, ORIGIN being what the
// qeldep.dll the loader bound says of itself.
#include <stdio.h>

#include "beside_path.h"
#include "setup_entry.h"

extern "C" __declspec(dllimport) const char* dependencyOrigin(void);

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char logPath[1024];
    if (!besidePath(handOverPath, "setup-calls.log", logPath, sizeof(logPath)))
        return 0;
    FILE* log = fopen(logPath, "ab");
    if (!log)
        return 0;
    fprintf(log, "Setup %s %s\n", handOverPath, dependencyOrigin());
    fclose(log);
    return 0;
}
