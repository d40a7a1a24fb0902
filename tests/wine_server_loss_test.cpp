// A Wine run whose prefix's wineserver ends under it, as when another job on
// the machine kills wineservers: Wine ends the run with status 1 and not a
// word on standard error, before the stub has done anything to test (the
// failure a loaded CI run once showed). The Wine suites run their programs
// through runUnderWine, which sees that the server it holds for the prefix
// is gone, holds a new one and makes the run once more; a plain run fails.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

std::vector<std::string> wineEnvironment()
{
    return {"WINEPREFIX=" + std::string(QEL_WINE_PREFIX), "WINEDEBUG=-all", "DISPLAY="};
}

struct WineServerLoss : ::testing::Test {
    ScratchDirectory scratch;
    std::string package;

    static void SetUpTestSuite()
    {
        if (access(WINE64, X_OK) == 0 && fileExists(mingwDirectory(64) + "/qelsetup.exe"))
            makeWinePrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        std::string build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        // Setup waits a second before it writes its line: the server is
        // ended while it waits.
        package = scratch.file("setup.exe");
        buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/waiting_setup_a.dll", package, {});
    }
    std::string temp() const { return wineTempDirectory(QEL_WINE_PREFIX); }
    // True once a run's _setup.dll is in the temporary directory.
    bool libraryWritten() const
    {
        for (const std::string& entry : directoryEntries(temp()))
            if (fileExists(temp() + "/" + entry + "/_setup.dll"))
                return true;
        return false;
    }
    // Ends the prefix's server once the next run is inside Setup, as
    // `wineserver -k` from another job does first: SIGINT, on which the
    // server ends every program it serves, then itself.
    std::thread endServerInSetup()
    {
        std::string command = "rm -rf '" + temp() + "'/*";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << command;
        pid_t server = heldWineServer(QEL_WINE_PREFIX);
        EXPECT_GT(server, 0);
        return std::thread([this, server] {
            for (int i = 0; i < 3000 && !libraryWritten(); i++)
                usleep(10000);
            if (server > 0)
                kill(server, SIGINT);
        });
    }
    std::string setupLog() const { return readText(scratch.file("setup-calls.log")); }
};

TEST_F(WineServerLoss, RunWhoseServerEndsUnderItIsMadeOnceMore)
{
    // Through runUnderWine: the run is made once more on a server held
    // anew, and Setup runs once.
    std::thread ender = endServerInSetup();
    ProcessResult held = runUnderWine({WINE64, package}, wineEnvironment());
    ender.join();
    EXPECT_EQ(held.status, 0) << held.errors;
    EXPECT_EQ(setupLog(), "Setup a " + wineDrivePath(package) + "\n");

    // A plain run: Wine ends it with its server, silently (status 1 when it
    // is ended while it starts, 0 when, as here, it waits on the server),
    // and Setup never finishes.
    unlink(scratch.file("setup-calls.log").c_str());
    ender = endServerInSetup();
    ProcessResult plain = runProcess({WINE64, package}, wineEnvironment());
    ender.join();
    EXPECT_EQ(plain.errors, "");
    EXPECT_EQ(setupLog(), "");
}

} // namespace
