// The package file's size on Windows, for the stub and qelpack alike: the
// file's, asked of the handle beneath the stream with its high half, so a
// file of 4 GiB and more is never taken for one of its size modulo 2^32
// (the C library's 32-bit positions cannot tell the two apart). A failed
// query answers 0xFFFFFFFF, which is refused with every size from 2 GiB.
#include "package/package_trailer.h"

#include <io.h>
#include <windows.h>

#include "expand/byte_stream.h"

uint32_t packageSize(FILE* package)
{
    DWORD high = 0;
    DWORD low = GetFileSize((HANDLE)_get_osfhandle(streamDescriptor(package)), &high);
    return high ? PACKAGE_SIZE_REFUSED : low;
}
