// A private Wine prefix for the tests that run Windows programs under
// wine64: made once, with no display, and with Wine's relay log narrowed to
// the calls a program makes into KERNEL32, USER32 and msvcrt (Wine's own
// high-volume internals left out).
#ifndef QEL_TEST_WINE_PREFIX_H
#define QEL_TEST_WINE_PREFIX_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern const char WINE64[];

// Makes the prefix at `prefix` unless it exists or wine64 is missing (a
// copy of a model prefix made once beside it, Wine's DLLs shared through
// hard links), and keeps its wineserver up until this process exits, so
// that the programs a test runs one after another all meet a live server.
// `environment` adds to (or overrides) what Wine runs with: a locale, say.
void makeWinePrefix(const std::string& prefix, const std::vector<std::string>& environment = {});

// The prefix's user, whom Wine names after the account it runs as; and
// that user's temporary directory in `prefix`, on this side.
std::string wineUser();
std::string wineTempDirectory(const std::string& prefix);

// The process of the wineserver this process holds for `prefix`; 0 when
// none.
pid_t heldWineServer(const std::string& prefix);

// Runs `command` (wine64 and a program, or a shell line that starts one)
// with `environment`, which names the prefix (WINEPREFIX=...). Wine ends
// every program of a prefix whose server ends, with status 1 and not a word
// on standard error; should the server held for the prefix end under the run
// (killed by another job, say), the run never tested anything: that is
// printed, with the server's messages, a server is held anew, and the run is
// made once more.
ProcessResult runUnderWine(const std::vector<std::string>& command, const std::vector<std::string>& environment);

#endif
