// A secondary library for the tests of what a run leaves behind: Setup
// records its call as recording_setup does and then ends the whole process
// with exit(5), as an installer that quits on its own way out would, so the
// stub never comes back to remove its library.
#include <stdlib.h>

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    appendBeside(handOverPath, "setup-calls.log", "Setup %s", handOverPath);
    exit(5);
}
