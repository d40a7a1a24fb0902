// Stub picking for qelpack build. The executable's own path comes from
// /proc/self/exe, so symbolic links to qelpack (a /usr/local/bin link, say)
// still lead to the stubs installed beside the real file.
#include "pack/stub_locator.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/file_bytes.h"
#include "image/pe_image.h"

std::string stubFileName(const StubTarget& target)
{
    if (!target.windows)
        return "qelsetup-posix";
    if (target.machine == PE_MACHINE_I386)
        return "qelsetup-win32.exe";
    if (target.machine == PE_MACHINE_AMD64)
        return "qelsetup-win64.exe";
    return "";
}

std::vector<std::string> stubDirectories(const std::string& executablePath)
{
    // The executable's path is a real one (no links, no "..").
    std::string directory = directoryOf(executablePath);
    std::string prefix = directoryOf(directory);
    return {(prefix == "/" ? "" : prefix) + "/share/qelsetup/stubs", directory + "/stubs"};
}

std::string runningExecutablePath()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    return std::string(path, (size_t)length);
}

static bool isRegularFile(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool findStub(const StubTarget& target, const std::vector<std::string>& directories, std::string* path,
              std::string* error)
{
    std::string name = stubFileName(target);
    if (name.empty()) {
        *error = "there is no stub for a " + describeTarget(target) + " library";
        return false;
    }
    std::string searched;
    for (const std::string& directory : directories) {
        std::string candidate = directory + "/" + name;
        if (isRegularFile(candidate)) {
            *path = candidate;
            return true;
        }
        searched += (searched.empty() ? "" : ", ") + directory;
    }
    *error = "no " + describeTarget(target) + " stub: looked for " + name + " in " + searched +
             "; give one with --stub";
    return false;
}
