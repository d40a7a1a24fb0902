// The package file through the executable's path as the seam gives it: the
// same path is opened and handed over. A path that does not fit its buffer
// is never cut short: the package then cannot be opened.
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
    char path[PATH_BUFFER_SIZE];
    if (!queryHandOverPath(module, path))
        return 0;
    return fopen(path, "rb");
}

char* findFileNameSeparator(char* path)
{
    return strrchr(path, PATH_SEPARATOR);
}
