// The POSIX mapping: mmap of the stream's descriptor, private and read-only.
#include "pack/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

bool mapStream(FILE* stream, MappedFile* mapped)
{
    *mapped = MappedFile();
    struct stat status;
    if (fflush(stream) != 0 || fstat(fileno(stream), &status) != 0 || status.st_size < 0)
        return false;
    if (status.st_size == 0)
        return true;
    void* base = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fileno(stream), 0);
    if (base == MAP_FAILED)
        return false;
    mapped->mapping = base;
    mapped->view = ByteView((const unsigned char*)base, (size_t)status.st_size);
    return true;
}

void unmapFile(MappedFile* mapped)
{
    if (mapped->mapping)
        munmap(mapped->mapping, mapped->view.size());
    *mapped = MappedFile();
}
