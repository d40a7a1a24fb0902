// The Windows mapping: a read-only file mapping of the stream's handle and a
// view of all of it; the mapping's handle is closed once the view holds it.
#include "pack/mapped_file.h"

#include <io.h>
#include <windows.h>

bool mapStream(FILE* stream, MappedFile* mapped)
{
    *mapped = MappedFile();
    HANDLE file = (HANDLE)_get_osfhandle(_fileno(stream));
    LARGE_INTEGER size;
    if (fflush(stream) != 0 || file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size) || size.QuadPart < 0)
        return false;
    if (size.QuadPart == 0)
        return true;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping)
        return false;
    void* base = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(mapping);
    if (!base)
        return false;
    mapped->mapping = base;
    mapped->view = ByteView((const unsigned char*)base, (size_t)size.QuadPart);
    return true;
}

void unmapFile(MappedFile* mapped)
{
    if (mapped->mapping)
        UnmapViewOfFile(mapped->mapping);
    *mapped = MappedFile();
}
