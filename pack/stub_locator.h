// Finding the stub for a library when qelpack build is given none: the
// stubs lie beside qelpack, installed (bin/../share/qelsetup/stubs/) or in
// the build tree (stubs/ beside the executable), under one file name per
// target. Nothing is looked up by absolute path, so an installed tree can
// be moved anywhere.
#ifndef QEL_STUB_LOCATOR_H
#define QEL_STUB_LOCATOR_H

#include <string>
#include <vector>

#include "host/host_paths.h"
#include "image/library_check.h"

// The stub's file name for a target ("qelsetup-win32.exe", ...), or "" when
// no stub is made for it.
std::string stubFileName(const StubTarget& target);

// The directories searched, in order, for qelpack at `executablePath`
// (runningExecutablePath(), from host/host_paths.h).
std::vector<std::string> stubDirectories(const std::string& executablePath);

// The first stub for `target` in the directories; false with a reason that
// names what was looked for, and where, when there is none.
bool findStub(const StubTarget& target, const std::vector<std::string>& directories, std::string* path,
              std::string* error);

#endif
