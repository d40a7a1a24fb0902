// The package: the running executable's own file. How it is opened, and the
// form of its path that is handed to the library's Setup entry.
//
// package_file.cpp does both through the executable's path as the platform
// seam gives it. package_file_win32.cpp replaces it on Windows: it opens the
// file by its wide path, so any folder works, and hands over the most
// faithful ANSI form of that path that fits.
#ifndef QEL_PACKAGE_FILE_H
#define QEL_PACKAGE_FILE_H

#include <stdio.h>

#include "platform/platform.h"

// The executable's own file, open for binary reading; null when it cannot
// be opened (or its path cannot be had whole).
FILE* openPackageFile(ModuleHandle module);

// Fills `buffer` (PATH_BUFFER_SIZE bytes) with the executable's full path
// in the form a library receives. 1 when it fits; 0 leaves it terminated.
int queryHandOverPath(ModuleHandle module, char* buffer);

// Fills `buffer` with the short (8.3) form of that path, for when the
// stored name does not fit behind the long one: 1 when there is one and it
// fits. POSIX has none.
int queryShortHandOverPath(ModuleHandle module, char* buffer);

// The separator before the file name in such a path, or null when it has
// none. On Windows the path is walked character by character: in a
// double-byte code page the second byte of a character may be a
// backslash's (0x5C, as in "\x83\x5C" for "ソ" in code page 932).
char* findFileNameSeparator(char* path);

#endif
