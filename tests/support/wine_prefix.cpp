// Making a test's Wine prefix; see wine_prefix.h.
#include "tests/support/wine_prefix.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/test_support.h"

const char WINE64[] = "/usr/lib/wine/wine64";
static const char WINESERVER[] = "/usr/lib/wine/wineserver";

static const char RELAY_EXCLUDE[] =
    "ntdll.*;kernelbase.*;win32u.*;ucrtbase.*;rpcrt4.*;combase.*;msvcrt.getc;msvcrt.putc";

static std::string nameOf(const std::string& assignment)
{
    return assignment.substr(0, assignment.find('='));
}

// The servers this process keeps up: each prefix's variables.
static std::vector<std::vector<std::string>>& heldServers()
{
    static std::vector<std::vector<std::string>> held;
    return held;
}

static void endHeldServers()
{
    for (const std::vector<std::string>& variables : heldServers()) {
        runProcess({WINESERVER, "-k"}, variables);
        runProcess({WINESERVER, "-w"}, variables);
    }
}

// Debian's wineserver script starts the server with -p0, so it ends the
// moment its last program does; a program started just then can reach a
// server on its way out and die before its first instruction ("wine client
// error:0: recvmsg: Connection reset by peer"). This process keeps one
// server of the prefix up instead (a later -p overrides the script's), and
// ends it when the process exits.
static void holdWineServer(const std::vector<std::string>& variables)
{
    for (const std::vector<std::string>& held : heldServers())
        if (held == variables)
            return;
    if (heldServers().empty())
        atexit(endHeldServers);
    heldServers().push_back(variables);
    ProcessResult started = runProcess({WINESERVER, "-p"}, variables);
    if (started.status != 0)
        fprintf(stderr, "wineserver -p failed: %s\n", started.errors.c_str());
}

static std::vector<std::string> prefixVariables(const std::string& prefix, const std::vector<std::string>& environment)
{
    std::vector<std::string> variables;
    for (const std::string& fallback : {"WINEPREFIX=" + prefix, std::string("WINEDEBUG=-all"), std::string("DISPLAY=")}) {
        bool given = false;
        for (const std::string& assignment : environment)
            given = given || nameOf(assignment) == nameOf(fallback);
        if (!given)
            variables.push_back(fallback);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    return variables;
}

void makeWinePrefix(const std::string& prefix, const std::vector<std::string>& environment)
{
    if (access(WINE64, X_OK) != 0)
        return;
    std::vector<std::string> variables = prefixVariables(prefix, environment);
    if (!fileExists(prefix + "/system.reg")) {
        ProcessResult made = runProcess({WINE64, "wineboot", "--init"}, variables);
        if (made.status != 0)
            fprintf(stderr, "wineboot failed: %s\n", made.errors.c_str());
        runProcess({WINE64, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayExclude", "/t", "REG_SZ", "/d",
                    RELAY_EXCLUDE, "/f"},
                   variables);
        // The server writes the registry out when it ends.
        runProcess({WINESERVER, "-w"}, variables);
    }
    holdWineServer(variables);
}
