// Files by path on Windows: the UTF-8 path becomes UTF-16 (with the prefix
// "\\?\" when it is long, see windows_path.h) and goes to the C runtime's
// wide calls, which set errno as fopen does. The scratch file
// lies in the user's temporary directory (msvcrt's tmpfile would make it
// in the root of the current drive, which a user may not write to). A
// file's identity is read from a handle opened for no access at all,
// which any sharing mode another program holds the file with allows.
#include "host/host_files.h"

#include <errno.h>
#include <sys/stat.h>
#include <windows.h>

#include "host/windows_path.h"
#include "host/windows_text.h"

FILE* openFile(const std::string& path, const char* mode)
{
    return _wfopen(win32Path(path).c_str(), wideFromUtf8(mode).c_str());
}

bool streamFileSize(FILE* stream, uint64_t* size)
{
    struct _stati64 status;
    if (_fstati64(_fileno(stream), &status) != 0)
        return false;
    *size = (uint64_t)status.st_size;
    return true;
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

// The volume and index of the file `path` names (a link is followed);
// false when it cannot be opened.
static bool fileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* information)
{
    HANDLE file = CreateFileW(win32Path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileInformationByHandle(file, information) != 0;
    CloseHandle(file);
    return known;
}

bool sameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION first, second;
    return fileIdentity(a, &first) && fileIdentity(b, &second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}
