// A UTF-8 path as the wide Win32 file calls take it. A path too long for
// MAX_PATH is made absolute and given the prefix "\\?\" (or "\\?\UNC\"
// for a \\server\share path), the form Windows documents for long paths,
// so qelpack.exe reads and writes it whether or not long paths are enabled
// for the system. A shorter path goes to the calls as it is.
#ifndef QEL_WINDOWS_PATH_H
#define QEL_WINDOWS_PATH_H

#include <string>

std::wstring win32Path(const std::string& path);

#endif
