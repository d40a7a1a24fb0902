// The platform seam on Linux, written from what the stub's callers rely on:
// the executable's file and path from /proc/self/exe, the temporary directory from
// TMPDIR (when set and absolute) or /tmp, libraries through dlopen, and the
// error box as one line "CAPTION: TEXT" on standard error.
#include "platform/platform.h"

#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// dlopen looks for a library's dependencies in the system's own places and
// where the library itself says (its run path); never beside the package.
void restrictLibrarySearch(void)
{
}

unsigned getModuleFileName(ModuleHandle, char* buffer, unsigned size)
{
    if (size == 0)
        return 0;
    ssize_t length = readlink("/proc/self/exe", buffer, size);
    if (length < 0) {
        buffer[0] = 0;
        return 0;
    }
    if ((size_t)length >= size) {
        buffer[size - 1] = 0;
        return size;
    }
    buffer[length] = 0;
    return (unsigned)length;
}

// /proc/self/exe is the running program's own file, even after its name
// has been taken by another.
FILE* openExecutableFile(ModuleHandle)
{
    return fopen("/proc/self/exe", "rb");
}

static const char* temporaryDirectory(void)
{
    const char* fromEnvironment = getenv("TMPDIR");
    if (fromEnvironment && fromEnvironment[0] == '/')
        return fromEnvironment;
    return "/tmp";
}

unsigned getTempPath(unsigned size, char* buffer)
{
    const char* directory = temporaryDirectory();
    size_t length = strlen(directory);
    size_t needed = length + (directory[length - 1] != '/');
    if (needed + 1 > size) {
        if (size > 0)
            buffer[0] = 0;
        return (unsigned)(needed + 1);
    }
    memcpy(buffer, directory, length);
    buffer[needed - 1] = '/';
    buffer[needed] = 0;
    return (unsigned)needed;
}

void copyString(char* target, const char* text)
{
    strcpy(target, text);
}

void appendString(char* target, const char* text)
{
    strcat(target, text);
}

void showMessageBox(void*, const char* text, const char* caption, unsigned)
{
    fprintf(stderr, "%s: %s\n", caption, text);
}

ModuleHandle loadLibrary(const char* path)
{
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

// The library loadLibraryAs renamed, and the name the loader gave it: the
// loader owns that name and frees it when it unloads the library.
static struct link_map* renamedLibrary;
static char* loaderName;

ModuleHandle loadLibraryAs(const char* path, char* name)
{
    ModuleHandle library = loadLibrary(path);
    if (library && dlinfo(library, RTLD_DI_LINKMAP, &renamedLibrary) == 0) {
        loaderName = renamedLibrary->l_name;
        renamedLibrary->l_name = name;
    }
    return library;
}

SetupEntry findEntry(ModuleHandle library, const char* name)
{
    return (SetupEntry)dlsym(library, name);
}

void freeLibrary(ModuleHandle library)
{
    struct link_map* map;
    if (renamedLibrary && dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map == renamedLibrary) {
        renamedLibrary->l_name = loaderName;
        renamedLibrary = 0;
    }
    dlclose(library);
}

void deleteFileAt(int directory, const char* name, const char*)
{
    unlinkat(directory, name, 0);
}

void removeDirectoryAt(int directory, const char* name, const char*)
{
    unlinkat(directory, name, AT_REMOVEDIR);
}
