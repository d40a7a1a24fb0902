// The platform seam on Windows: each operation is the Win32 call itself.
// The path queries of the seam are not here: Windows' package file and
// library file work on wide paths of their own.
#include "platform/platform.h"

#include <windows.h>

// LOAD_LIBRARY_SEARCH_SYSTEM32 once the loader has taken it; 0 before, and
// where it does not know it.
static DWORD librarySearchFlags;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD);

// Where the loader cannot be told (Windows 7 without its 2011 loader
// update, and older, all out of support) the search stays as it is: the
// package's own folder comes first there whatever else a program does.
void restrictLibrarySearch(void)
{
    HMODULE kernel = GetModuleHandleA("KERNEL32");
    SetDefaultDllDirectoriesCall setDefault =
        (SetDefaultDllDirectoriesCall)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        librarySearchFlags = LOAD_LIBRARY_SEARCH_SYSTEM32;
}

ModuleHandle loadLibraryWide(const wchar_t* path)
{
    return (ModuleHandle)LoadLibraryExW(path, 0, librarySearchFlags);
}

// A loop of its own rather than lstrcpyA: smaller than the import and its
// call, and the stub copies only its own texts.
void copyString(char* target, const char* text)
{
    while ((*target++ = *text++) != 0) {
    }
}

void showMessageBox(void* owner, const char* text, const char* caption, unsigned style)
{
    MessageBoxA((HWND)owner, text, caption, style);
}

SetupEntry findEntry(ModuleHandle library, const char* name)
{
    return (SetupEntry)(void*)GetProcAddress((HMODULE)library, name);
}

void freeLibrary(ModuleHandle library)
{
    FreeLibrary((HMODULE)library);
}
