// The platform seam on Windows: each operation is the Win32 call itself.
// The path queries of the seam are not here: Windows' package file and
// library file work on wide paths of their own.
#include "platform/platform.h"

#include <windows.h>

// The DLLs Windows is known to load by bare name on behalf of a program,
// loaded by full system path where the search cannot be restricted, so that
// none is taken from the package's directory.
static const char BARE_NAME_DLLS[] =
    "uxtheme\0userenv\0setupapi\0apphelp\0propsys\0dwmapi\0cryptbase\0oleacc\0clbcatq\0ntmarta\0version\0";

// LOAD_LIBRARY_SEARCH_SYSTEM32 once the loader has taken it; 0 before, and
// where it does not know it.
static DWORD librarySearchFlags;

typedef BOOL(WINAPI* SetDefaultDllDirectoriesCall)(DWORD);
typedef BOOL(WINAPI* SetDllDirectoryCall)(LPCSTR);

// LoadLibrary appends ".dll" to a file name that has no extension.
static void loadBareNameDllsFromTheSystem(void)
{
    char path[MAX_PATH + 16];
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    path[length++] = '\\';
    const char* name = BARE_NAME_DLLS;
    while (*name) {
        char* end = path + length;
        while ((*end++ = *name++) != 0) {
        }
        LoadLibraryA(path);
    }
}

void restrictLibrarySearch(void)
{
    HMODULE kernel = GetModuleHandleA("KERNEL32");
    SetDefaultDllDirectoriesCall setDefault =
        (SetDefaultDllDirectoriesCall)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        librarySearchFlags = LOAD_LIBRARY_SEARCH_SYSTEM32;
        return;
    }
    SetDllDirectoryCall setDirectory = (SetDllDirectoryCall)(void*)GetProcAddress(kernel, "SetDllDirectoryA");
    if (setDirectory)
        setDirectory("");
    loadBareNameDllsFromTheSystem();
}

ModuleHandle loadLibraryWide(const wchar_t* path)
{
    return (ModuleHandle)LoadLibraryExW(path, 0, librarySearchFlags);
}

void copyString(char* target, const char* text)
{
    lstrcpyA(target, text);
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
