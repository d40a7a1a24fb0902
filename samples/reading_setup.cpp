// A secondary library for the tests that proves the path it was handed is
// usable: it opens that path, reads the file's first line and appends to
// the log file named by the environment variable QEL_SETUP_LOG what it was
// handed and what it read ("cannot open" when no file opens by that path).
// The log has a fixed place because the path handed over may name no
// directory at all. On Windows the first line names the ANSI code page,
// the one the path is written in.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "setup_entry.h"

#if defined(_WIN32)
#include <windows.h>
#endif

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    const char* logPath = getenv("QEL_SETUP_LOG");
    FILE* log = logPath ? fopen(logPath, "ab") : 0;
    if (!log)
        return 0;
#if defined(_WIN32)
    fprintf(log, "code page %u\n", GetACP());
#endif
    fprintf(log, "Setup %s\n", handOverPath);
    FILE* stored = fopen(handOverPath, "rb");
    if (stored) {
        char line[256] = "";
        if (!fgets(line, sizeof(line), stored))
            line[0] = 0;
        line[strcspn(line, "\r\n")] = 0;
        fprintf(log, "read %s\n", line);
        fclose(stored);
    } else {
        fprintf(log, "cannot open\n");
    }
    fclose(log);
    return 0;
}
