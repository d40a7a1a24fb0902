// For the tests of runs that overlap: Setup waits about a second, so that
// two packages started together are both inside Setup at once, then appends
// "Setup WHO PATH" to setup-calls.log beside the hand-over path. WHO is
// compiled in (waiting_setup_a and _b), so the log tells which library ran.
#include <stdio.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
#if defined(_WIN32)
    Sleep(1000);
#else
    sleep(1);
#endif
    appendBeside(handOverPath, "setup-calls.log", "Setup %s %s", WAITING_SETUP_WHO, handOverPath);
    return 0;
}
