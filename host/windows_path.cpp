// Long paths at the Win32 file calls; see windows_path.h.
#include "host/windows_path.h"

#include <windows.h>

#include "host/windows_text.h"

// The longest full path every file call takes without the prefix: a file
// at MAX_PATH less the 12 characters a directory must leave for an 8.3
// name, so a folder and the files in it are treated alike.
enum { LONGEST_PLAIN_PATH = MAX_PATH - 12 - 1 };

static bool startsWith(const std::wstring& text, const wchar_t* start)
{
    return text.compare(0, wcslen(start), start) == 0;
}

// `path` made absolute against the current directory, with '/' read as
// '\' and "." and ".." resolved, as Windows does for a path without the
// prefix; `path` itself when that fails.
static std::wstring fullPath(const std::wstring& path)
{
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    return full;
}

std::wstring win32Path(const std::string& path)
{
    std::wstring wide = wideFromUtf8(path);
    if (startsWith(wide, L"\\\\?\\") || startsWith(wide, L"\\\\.\\"))
        return wide;
    std::wstring full = fullPath(wide);
    if (full.size() <= LONGEST_PLAIN_PATH)
        return wide;
    if (startsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
