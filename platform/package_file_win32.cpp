// The package file on Windows. The executable's path is asked for in its
// wide form, which names any folder whatever the system's ANSI code page.
// The file is opened by that path, or by its short (8.3) form when the long
// one is too long for a path buffer.
//
// A path names whatever file stands there now, and Windows lets anyone who
// may write the folder rename a running program and put another file in
// its place. So the file opened is mapped too (as data), and the kernel is
// asked whether that mapping and the running image come from the same file
// (NtAreMappedFilesTheSame, which compares the files themselves, not their
// names); when they do not, the package cannot be opened. The open shares
// no deleting, so the file cannot be renamed while it is open, and the
// running image's file cannot be written while it runs.
//
// Setup receives an ANSI path, so the hand-over path is the most faithful
// ANSI form that fits: the path itself when it converts without loss; else
// its short form, when that converts exactly; else the lossy conversion
// (characters the code page lacks become '?'), as a plain ANSI query gives,
// of the path or, when that does not fit, of its short form.
// In a double-byte code page a character's second byte may be a
// backslash's, so the file name is found character by character.
#include "platform/package_file.h"

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <windows.h>

#include "expand/byte_stream.h"
#include "platform/unfolded.h"

extern "C" LONG NTAPI NtAreMappedFilesTheSame(PVOID image, PVOID mapped);

// The executable's path, long and short, reached through unfolded(&paths).
struct ModulePaths {
    DWORD length;   // the long path's; 0 until the paths have been had
    wchar_t shortPath[PATH_BUFFER_SIZE];
    wchar_t path[LONG_PATH_SIZE];
};
static ModulePaths paths;

// The paths, with the short form where there is one that fits (empty
// otherwise), had once: the package is opened and its path handed over
// from the same query. Null when the path itself cannot be had.
static ModulePaths* queryModulePaths(ModuleHandle module)
{
    ModulePaths* known = unfolded(&paths);
    if (known->length)
        return known;
    DWORD length = GetModuleFileNameW((HMODULE)module, known->path, LONG_PATH_SIZE);
    if (length == 0 || length >= LONG_PATH_SIZE)
        return 0;
    DWORD shortLength = GetShortPathNameW(known->path, known->shortPath, PATH_BUFFER_SIZE);
    if (shortLength == 0 || shortLength >= PATH_BUFFER_SIZE)
        known->shortPath[0] = 0;
    known->length = length;
    return known;
}

// The wide path converted into `buffer`; 1 when it fits and, unless
// `lossy`, when no character was lost or replaced by a look-alike.
static int convertToAnsi(const wchar_t* path, char* buffer, int lossy)
{
    BOOL lost = FALSE;
    int length = WideCharToMultiByte(CP_ACP, lossy ? 0 : WC_NO_BEST_FIT_CHARS, path, -1, buffer,
                                     PATH_BUFFER_SIZE, 0, lossy ? 0 : &lost);
    buffer[PATH_BUFFER_SIZE - 1] = 0;
    return path[0] && length > 0 && !lost;
}

// 1 when the open `package` is the file the running image `module` was
// mapped from.
static int isRunningImage(ModuleHandle module, FILE* package)
{
    HANDLE mapping = CreateFileMappingW((HANDLE)_get_osfhandle(streamDescriptor(package)), 0, PAGE_READONLY, 0, 0, 0);
    if (!mapping)
        return 0;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
    CloseHandle(mapping);
    if (!view)
        return 0;
    int same = NtAreMappedFilesTheSame(module, view) == 0;
    UnmapViewOfFile(view);
    return same;
}

FILE* openPackageFile(ModuleHandle module)
{
    ModulePaths* known = queryModulePaths(module);
    if (!known)
        return 0;
    const wchar_t* path = known->length < PATH_BUFFER_SIZE ? known->path : known->shortPath;
    if (!path[0])
        return 0;
    FILE* package = _wfopen(path, L"rb");
    if (package && !isRunningImage(module, package)) {
        fclose(package);
        return 0;
    }
    return package;
}

int queryHandOverPath(ModuleHandle module, char* buffer)
{
    ModulePaths* known = queryModulePaths(module);
    if (!known)
        return 0;
    // The long path, then the short, without loss; then both again, plain.
    // The plain conversions come last. Where the ANSI code page is UTF-8
    // they are also the only ones Windows accepts, and they lose nothing:
    // the short form's then serves a path too long for the buffer.
    for (int attempt = 0; attempt < 4; attempt++)
        if (convertToAnsi(attempt & 1 ? known->shortPath : known->path, buffer, attempt >> 1))
            return 1;
    return 0;
}

// Short names are ASCII, or in the OEM code page at worst: the plain
// conversion is as faithful as any. Asked for only after queryHandOverPath.
int queryShortHandOverPath(ModuleHandle, char* buffer)
{
    return convertToAnsi(unfolded(&paths)->shortPath, buffer, 1);
}

char* findFileNameSeparator(char* path)
{
    char* separator = 0;
    for (; *path; path = CharNextA(path))
        if (*path == PATH_SEPARATOR)
            separator = path;
    return separator;
}
