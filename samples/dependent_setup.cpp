// A secondary library that imports qeldep.dll, as real ones import DLLs
// that are not among Windows' known DLLs. Setup appends "Setup PATH ORIGIN"
// to setup-calls.log beside the hand-over path, ORIGIN being what the
// qeldep.dll the loader bound says of itself.
#include "beside_path.h"
#include "setup_entry.h"

extern "C" __declspec(dllimport) const char* dependencyOrigin(void);

SETUP_EXPORT int SETUP_CALL Setup(char* handOverPath)
{
    appendBeside(handOverPath, "setup-calls.log", "Setup %s %s", handOverPath, dependencyOrigin());
    return 0;
}
