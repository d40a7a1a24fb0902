// A library of someone else's, for the attack tests: the tests' attacker
// tries to have it run in place of the package's own. If it ever runs, it
// appends a line to intruder.log beside the hand-over path.
#include "beside_path.h"
#include "setup_entry.h"

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    appendBeside(handOverPath, "intruder.log", "intruder %s", handOverPath);
    return 0;
}
