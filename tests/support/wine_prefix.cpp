// Making a test's Wine prefix; see wine_prefix.h.
#include "tests/support/wine_prefix.h"

#include <stdio.h>
#include <unistd.h>

#include "tests/support/test_support.h"

const char WINE64[] = "/usr/lib/wine/wine64";

static const char RELAY_EXCLUDE[] =
    "ntdll.*;kernelbase.*;win32u.*;ucrtbase.*;rpcrt4.*;combase.*;msvcrt.getc;msvcrt.putc";

static std::string nameOf(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

void makeWinePrefix(const std::string& prefix, const std::vector<std::string>& environment)
{
    if (access(WINE64, X_OK) != 0 || fileExists(prefix + "/system.reg"))
        return;
    std::vector<std::string> variables;
    for (const std::string& fallback : {"WINEPREFIX=" + prefix, std::string("WINEDEBUG=-all"), std::string("DISPLAY=")}) {
        bool given = false;
        for (const std::string& assignment : environment)
            given = given || nameOf(assignment) == nameOf(fallback);
        if (!given)
            variables.push_back(fallback);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    ProcessResult made = runProcess({WINE64, "wineboot", "--init"}, variables);
    if (made.status != 0)
        fprintf(stderr, "wineboot failed: %s\n", made.errors.c_str());
    runProcess({WINE64, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayExclude", "/t", "REG_SZ", "/d",
                RELAY_EXCLUDE, "/f"},
               variables);
    // The server writes the registry out when it ends.
    runProcess({"/usr/lib/wine/wineserver", "-w"}, variables);
}
