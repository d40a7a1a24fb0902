// Files by path on POSIX: the C library's own calls, paths as they are.
#include "host/host_files.h"

#include <sys/stat.h>

FILE* openFile(const std::string& path, const char* mode)
{
    return fopen(path.c_str(), mode);
}

FILE* openScratchFile()
{
    return tmpfile();
}

bool streamFileSize(FILE* stream, uint64_t* size)
{
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return false;
    *size = (uint64_t)status.st_size;
    return true;
}

bool isRegularFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isDirectory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}
