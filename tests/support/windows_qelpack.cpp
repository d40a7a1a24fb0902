// Running qelpack.exe under wine64; see windows_qelpack.h.
#include "tests/support/windows_qelpack.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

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

// Whether `line` is Wine's: a debug channel's ("0024:err:module:...") or
// its loader's or server's.
static bool fromWine(const std::string& line)
{
    if (line.rfind("wine: ", 0) == 0 || line.rfind("wineserver: ", 0) == 0)
        return true;
    if (line.size() < 6 || line[4] != ':' || !isxdigit((unsigned char)line[0]))
        return false;
    for (const char* channel : {"err:", "fixme:", "warn:", "trace:"})
        if (line.compare(5, strlen(channel), channel) == 0)
            return true;
    return false;
}

// Moves Wine's lines out of `result`'s standard error into the test's output.
static void keepWineMessages(ProcessResult& result, const std::vector<std::string>& command)
{
    std::string own, wine;
    for (size_t start = 0; start < result.errors.size();) {
        size_t end = result.errors.find('\n', start);
        end = end == std::string::npos ? result.errors.size() : end + 1;
        std::string line = result.errors.substr(start, end - start);
        (fromWine(line) ? wine : own) += line;
        start = end;
    }
    result.errors = own;
    if (wine.empty())
        return;
    std::string words;
    for (const std::string& word : command)
        words += " " + word;
    printf("Wine's messages for%s (status %d):\n%s", words.c_str(), result.status, wine.c_str());
    fflush(stdout);
}

ProcessResult runWindowsQelpack(const std::string& prefix, const std::vector<std::string>& arguments,
                                const std::string& program)
{
    std::vector<std::string> command = {WINE64, program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = windowsQelpackEnvironment(prefix);
    for (std::string& variable : environment)
        if (variable.rfind("WINEDEBUG=", 0) == 0)
            variable = "WINEDEBUG=fixme-all";
    ProcessResult result = runUnderWine(command, environment);
    keepWineMessages(result, command);
    return result;
}
