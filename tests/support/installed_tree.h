// Helpers for the tests that use the build as an installer author would:
// `cmake --install` into a scratch prefix, CPack, configuring a project of
// their own. The build's paths come from CMake.
#ifndef QEL_INSTALLED_TREE_H
#define QEL_INSTALLED_TREE_H

#include <string>
#include <vector>

#include "tests/support/test_support.h"

std::string sourceDirectory();
std::string buildDirectory();
std::string cmakeCommand();
std::string cpackCommand();

// `cmake --install` of this build into `prefix`; fails the test when it fails.
void installTree(const std::string& prefix);

// Every regular file under `directory`, as paths.
std::vector<std::string> filesUnder(const std::string& directory);

// Runs a program and fails the test with its output unless it exits 0.
ProcessResult runOrFail(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {});

// True when `bytes` begin with all of `prefix` and go on beyond it.
bool startsWith(const Bytes& bytes, const Bytes& prefix);

// True when the 32- and 64-bit Windows stubs and samples are built.
bool windowsBuildsPresent();

#endif
