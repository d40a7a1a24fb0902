// Running qelpack.exe under wine64; see windows_qelpack.h.
#include "tests/support/windows_qelpack.h"

#include "tests/support/wine_prefix.h"

std::string windowsQelpackPath()
{
    return mingwDirectory(64) + "/qelpack.exe";
}

std::vector<std::string> windowsQelpackEnvironment(const std::string& prefix)
{
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all", "DISPLAY=", "LANG=C.UTF-8", "LC_ALL=", "LC_CTYPE=",
            "LC_MESSAGES="};
}

void makeWindowsQelpackPrefix(const std::string& prefix)
{
    makeWinePrefix(prefix, windowsQelpackEnvironment(prefix));
}

ProcessResult runWindowsQelpack(const std::string& prefix, const std::vector<std::string>& arguments,
                                const std::string& program)
{
    std::vector<std::string> command = {WINE64, program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runUnderWine(command, windowsQelpackEnvironment(prefix));
}
