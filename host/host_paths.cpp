// Paths on POSIX. The executable's own path comes from /proc/self/exe, so
// symbolic links to qelpack (a /usr/local/bin link, say) still lead to the
// real file and what lies beside it.
#include "host/host_paths.h"

#include <limits.h>
#include <unistd.h>

std::string runningExecutablePath()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    return std::string(path, (size_t)length);
}

std::string parentDirectory(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}
