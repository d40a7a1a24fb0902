// The stub's whole run, from its entry to its exit status.
#ifndef QEL_BOOTSTRAP_RUN_H
#define QEL_BOOTSTRAP_RUN_H

#include "platform/platform.h"

// Called by the start-up code with the four arguments of a GUI entry
// point. Only `instance`, the executable's own module, is read: the stub
// takes no options and opens no window. Returns exit status 0, unless the
// package's integrity record asks for Setup's result (exit_status.h);
// failures reach the user as boxes either way.
int runBootstrap(ModuleHandle instance, ModuleHandle previousInstance,
                 char* commandLine, int showCommand);

#endif
