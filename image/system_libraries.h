// Which DLLs a Windows library may import: the stub searches a library's
// imports in the system directory only, so an import of a DLL that a
// clean Windows does not have there can never be resolved, and the user
// sees "Cannot load secondary setup.". The set itself is data, in
// image/system_libraries.inc, with its source.
#ifndef QEL_SYSTEM_LIBRARIES_H
#define QEL_SYSTEM_LIBRARIES_H

#include <stddef.h>

#include <string>
#include <vector>

// True when a clean Windows has `name` in its system directory, or it is
// an API set (api-ms-win-*, ext-ms-win-*); letter case does not matter.
bool isSystemLibrary(const std::string& name);

// How many DLL names the set holds (API sets, matched by prefix, aside).
size_t systemLibraryCount();

// The names in `imports` that are not system libraries, in their order.
std::vector<std::string> nonSystemLibraries(const std::vector<std::string>& imports);

#endif
