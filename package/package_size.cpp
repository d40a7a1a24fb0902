// The package file's size on POSIX hosts, for the stub and qelpack alike:
// the descriptor's, as fstat gives it in full, so a file of 4 GiB and more
// is never taken for one of its size modulo 2^32.
#include "package/package_trailer.h"

#include <sys/stat.h>

uint32_t packageSize(FILE* package)
{
    struct stat status;
    if (fstat(fileno(package), &status) != 0 || status.st_size < 0 || status.st_size >= PACKAGE_SIZE_LIMIT)
        return PACKAGE_SIZE_REFUSED;
    return (uint32_t)status.st_size;
}
