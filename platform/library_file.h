// The library file: where the expanded library is written, how it is kept
// unchanged until it has been unloaded, how it is loaded, and how it goes.
//
// Each run makes a directory of its own in the temporary directory, one no
// other run and no earlier file can share, and creates _setup.dll in it
// exclusively (never opening an existing file or following a link). What
// is loaded holds exactly the bytes the stub wrote, and nothing can change
// it until it has been unloaded. Afterwards the file and then its
// directory are removed.
//
// Nothing the run holds while Setup runs keeps Setup from using its own
// file and directory as it would under a plain loader.
//
// library_file.cpp does this on POSIX (mkdtemp, the library written into a
// memory file no other program can reach and then sealed, loaded from there
// and reported under the path of its copy, an unnamed file named only once
// whole); library_file_win32.cpp on Windows (share modes that deny others
// writing, deleting or renaming, a check of the file against the bytes
// written with a digest keyed afresh for each run, handles without the
// right to delete while Setup runs, and wide paths).
#ifndef QEL_LIBRARY_FILE_H
#define QEL_LIBRARY_FILE_H

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

#if defined(_WIN32)
typedef wchar_t PathChar;
#else
typedef char PathChar;
#endif

#if !defined(_WIN32)
// The library file's full path while it exists; empty before. (Windows
// keeps it with the rest of what the run holds.)
extern PathChar libraryPath[PATH_BUFFER_SIZE];
#endif

// Makes the run's directory and _setup.dll in it; returns the file open for
// binary writing, or null. Either way removeLibraryFile cleans up after it.
// The bytes written are digested as a record with the flags `recordFlags`
// says (platform/library_digest.h).
FILE* createLibraryFile(uint32_t recordFlags);

// Closes the written file and holds it: 1 when every byte was written, the
// file can no longer be changed, and it holds exactly the bytes written.
// 0 otherwise; removeLibraryFile still cleans up. Either way
// `contentDigest` receives the integrity record's digest of the bytes
// written, in the function createLibraryFile was told.
int holdLibraryFile(FILE* written, uint64_t* contentDigest);

// Loads the held file as a library; the handle is tested by the caller.
ModuleHandle loadLibraryFile(void);

// After the unload: lets go of the file, deletes it and removes its
// directory when Setup left nothing in it. Failures are ignored. Does
// nothing when no directory was made.
void removeLibraryFile(void);

#endif
