// qelpack.exe, the 64-bit Windows build's packer, run as a real process
// under wine64 in a Wine prefix of the test's own. Wine runs in the C.UTF-8
// locale: its ANSI code page is then 1252 and it names this machine's files
// in UTF-8, so a path in Cyrillic or CJK reaches qelpack.exe only through
// the wide calls. A path given as this machine's ("/tmp/...") is read by
// Wine on drive Z:, where the test's working directory lies.
#ifndef QEL_TEST_WINDOWS_QELPACK_H
#define QEL_TEST_WINDOWS_QELPACK_H

#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The build's qelpack.exe.
std::string windowsQelpackPath();

// What Wine runs with in `prefix`.
std::vector<std::string> windowsQelpackEnvironment(const std::string& prefix);

// Makes `prefix` for these runs (see makeWinePrefix).
void makeWindowsQelpackPrefix(const std::string& prefix);

// Runs the qelpack.exe at `program` (by default the build's) with `arguments`.
// Wine's own errors stay on for the run: its lines ("0024:err:...",
// "wine: ...") are taken out of the result's standard error, which holds
// qelpack.exe's alone, and printed to the test's output with the command,
// so that a run that fails without a word of qelpack.exe's says why.
ProcessResult runWindowsQelpack(const std::string& prefix, const std::vector<std::string>& arguments,
                                const std::string& program = windowsQelpackPath());

#endif
