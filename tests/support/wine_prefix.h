// A private Wine prefix for the tests that run Windows programs under
// wine64: made once, with no display, and with Wine's relay log narrowed to
// the calls a program makes into KERNEL32, USER32 and msvcrt (Wine's own
// high-volume internals left out).
#ifndef QEL_TEST_WINE_PREFIX_H
#define QEL_TEST_WINE_PREFIX_H

#include <string>
#include <vector>

extern const char WINE64[];

// Makes the prefix at `prefix` unless it exists or wine64 is missing, and
// keeps its wineserver up until this process exits, so that the programs a
// test runs one after another all meet a live server. `environment` adds to
// (or overrides) what Wine runs with: a locale, say.
void makeWinePrefix(const std::string& prefix, const std::vector<std::string>& environment = {});

// Empty while the wineserver this process keeps for the prefix that
// `environment` names (WINEPREFIX=...) still serves it; otherwise a line
// that says the server is gone and what it wrote, for a test to add to the
// report of a Wine run that failed. Wine ends every program of a prefix
// whose server ends (status 1, and nothing on standard error), so without it
// such a run would say nothing.
std::string wineServerNote(const std::vector<std::string>& environment);

#endif
