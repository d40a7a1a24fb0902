// A library of someone else's, for the attack tests: the tests' attacker
// tries to have it run in place of the package's own. If it ever runs, it
// appends a line to intruder.log beside the hand-over path.
#include <stdio.h>

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    char logPath[1024];
    if (!besidePath(handOverPath, "intruder.log", logPath, sizeof(logPath)))
        return 0;
    FILE* log = fopen(logPath, "ab");
    if (!log)
        return 0;
    fprintf(log, "intruder %s\n", handOverPath);
    fclose(log);
    return 0;
}
