// The package file as the seam gives it: the executable's own file is
// opened as such (never through its path, which another file may have
// taken by now), and its path is handed over. A path that does not fit its
// buffer is never cut short: the package then cannot be opened.
#include "platform/package_file.h"

#include <string.h>

int queryHandOverPath(ModuleHandle module, char* buffer)
{
    unsigned length = getModuleFileName(module, buffer, PATH_BUFFER_SIZE);
    buffer[PATH_BUFFER_SIZE - 1] = 0;
    return length > 0 && length < PATH_BUFFER_SIZE;
}

FILE* openPackageFile(ModuleHandle module)
{
    return openExecutableFile(module);
}

int queryShortHandOverPath(ModuleHandle, char*)
{
    return 0;
}

char* findFileNameSeparator(char* path)
{
    return strrchr(path, PATH_SEPARATOR);
}
