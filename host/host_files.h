// Files named by UTF-8 paths on the host qelpack runs on. On POSIX a path
// is bytes and goes to the C library as it is; on Windows it is turned
// into UTF-16 and opened with the wide calls, so a file in any folder, in
// any script, opens whatever the system's ANSI code page.
#ifndef QEL_HOST_FILES_H
#define QEL_HOST_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// fopen for a UTF-8 path; null with errno set when it fails.
FILE* openFile(const std::string& path, const char* mode);

// An empty file for reading and writing that goes away when it is closed,
// in the system's temporary directory; null with errno set when it fails.
FILE* openScratchFile();

// The size of the file beneath `stream`, in full: true, or false with
// errno set.
bool streamFileSize(FILE* stream, uint64_t* size);

// True when `path` names a regular file (a link is followed).
bool isRegularFile(const std::string& path);

// True when `path` names a directory (a link is followed).
bool isDirectory(const std::string& path);

// True when `a` and `b` name one existing file, however each is spelt: by
// its identity (device and inode on POSIX, volume serial number and file
// index on Windows), so "./x.dll", a link and a hard link all count.
bool sameFile(const std::string& a, const std::string& b);

#endif
