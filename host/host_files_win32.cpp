// Files by path on Windows: the UTF-8 path becomes UTF-16 (with the prefix
// "\\?\" when it is long, see windows_path.h) and goes to the C runtime's
// wide calls, which set errno as fopen does. The scratch file
// lies in the user's temporary directory (msvcrt's tmpfile would make it
// in the root of the current drive, which a user may not write to).
#include "host/host_files.h"

#include <errno.h>
#include <windows.h>

#include "host/windows_path.h"
#include "host/windows_text.h"

FILE* openFile(const std::string& path, const char* mode)
{
    return _wfopen(win32Path(path).c_str(), wideFromUtf8(mode).c_str());
}

FILE* openScratchFile()
{
    wchar_t directory[MAX_PATH + 1], path[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, directory);
    if (length == 0 || length > MAX_PATH || !GetTempFileNameW(directory, L"qel", 0, path)) {
        errno = EACCES;
        return nullptr;
    }
    // "D": removed when closed; "T": kept in memory where the system can.
    FILE* stream = _wfopen(path, L"w+bTD");
    if (!stream)
        DeleteFileW(path);
    return stream;
}

bool isRegularFile(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isDirectory(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(win32Path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
