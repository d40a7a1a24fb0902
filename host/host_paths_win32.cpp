// Paths on Windows. The executable's path is asked for in its wide form,
// so a qelpack.exe unpacked into any folder finds what lies beside it.
#include "host/host_paths.h"

#include <windows.h>

#include <vector>

#include "host/windows_text.h"

enum { LONGEST_PATH = 32768 };

std::string runningExecutablePath()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), (DWORD)buffer.size());
        if (length == 0)
            return "";
        if (length < buffer.size())
            return utf8FromWide(buffer.data(), length);
        if (buffer.size() >= LONGEST_PATH)
            return "";
        buffer.resize(buffer.size() * 2);
    }
}

static bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

// How much of `path` is its root: "C:\" or a leading separator; 0 for none.
static size_t rootLength(const std::string& path)
{
    if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2]))
        return 3;
    return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

std::string parentDirectory(const std::string& path)
{
    size_t separator = path.find_last_of("\\/");
    if (separator == std::string::npos)
        return ".";
    size_t root = rootLength(path);
    return separator < root ? path.substr(0, root) : path.substr(0, separator);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && isSeparator(directory.back()))
        return directory + name;
    return directory + "\\" + name;
}
