// A secondary library for the tests: each call appends one line with the
// path it was handed to setup-calls.log in the directory that path names,
// so a test can tell how often Setup ran and with what.
#include <stdio.h>

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char logPath[1024];
    if (!besidePath(handOverPath, "setup-calls.log", logPath, sizeof(logPath)))
        return 0;
    FILE* log = fopen(logPath, "ab");
    if (!log)
        return 0;
    fprintf(log, "Setup %s\n", handOverPath);
    fclose(log);
    return 0;
}
