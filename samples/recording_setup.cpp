// A secondary library for the tests: each call appends one line with the
// path it was handed to setup-calls.log in the directory that path names,
// so a test can tell how often Setup ran and with what.
#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    appendBeside(handOverPath, "setup-calls.log", "Setup %s", handOverPath);
    return 0;
}
