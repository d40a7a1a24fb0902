// Paths on the host qelpack runs on: where the running program lies, and
// joining and splitting paths with the host's separator ('/' on POSIX;
// '\' on Windows, where '/' is read as one too).
#ifndef QEL_HOST_PATHS_H
#define QEL_HOST_PATHS_H

#include <string>

// The path of the running executable, in UTF-8, or "" when it cannot be read.
std::string runningExecutablePath();

// The directory part of `path`: "." for a bare name, the root itself for a
// file at the root ("/", or "C:\" on Windows).
std::string parentDirectory(const std::string& path);

// `directory` and `name` with one separator between them.
std::string joinPath(const std::string& directory, const std::string& name);

#endif
