// Stub picking for qelpack build, the same on every host: the host's own
// files say where qelpack lies, how paths join and what is a file.
#include "pack/stub_locator.h"

#include "host/host_files.h"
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
    std::string directory = parentDirectory(executablePath);
    std::string prefix = parentDirectory(directory);
    return {joinPath(joinPath(joinPath(prefix, "share"), "qelsetup"), "stubs"), joinPath(directory, "stubs")};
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
        std::string candidate = joinPath(directory, name);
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
