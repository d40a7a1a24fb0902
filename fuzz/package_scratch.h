// The scratch directory the extraction harnesses run their packages in:
// made once per process, checked empty after each input, removed at exit.
#ifndef QEL_FUZZ_PACKAGE_SCRATCH_H
#define QEL_FUZZ_PACKAGE_SCRATCH_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Writes the input as the package DIRECTORY/setup.exe, the directory made
// from `pattern` (mkdtemp's) on the first call; returns the package's path
// and sets *directory.
std::string writeScratchPackage(const char* pattern, const uint8_t* data, size_t size, std::string* directory);

// Removes the package; aborts when anything else is left beside it.
void clearScratchPackage(const std::string& package);

#endif
