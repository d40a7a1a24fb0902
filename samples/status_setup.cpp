// A secondary library for the tests of exit statuses: Setup records its
// call as recording_setup does and returns the number in the environment
// variable QEL_SETUP_STATUS (0 when it is not set), as an installer
// returns 0, 3010 (restart needed) or 1603 (failed).
#include <stdlib.h>

#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    appendBeside(handOverPath, "setup-calls.log", "Setup %s", handOverPath);
    const char* status = getenv("QEL_SETUP_STATUS");
    return status ? atoi(status) : 0;
}
