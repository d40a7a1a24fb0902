// A Setup library does under the stub what it does under a plain loader.
//
// behaving_setup does, one after another, the ordinary things installer
// authors' Setup code does with its own file and folder (opens and reads
// itself in every ordinary way, lists and enters its directory, starts a
// child there, writes files and loads a helper beside itself, ...) and logs
// how each went. It is run first by a plain loader, its file in an ordinary
// folder (the baseline, which must pass whole, so the comparison has
// teeth), then packed with each codec and run by the stub: natively, and
// the 64-bit stub under wine64. Every behaviour must go as under the plain
// loader, but for the one the stub leaves out by design: a bare-name load
// of a DLL beside the library, since the stub has the loader search only
// the system directory. After a run the stub leaves nothing, unless Setup
// left a process running in its directory: then that directory stays.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/behaviour_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

typedef std::vector<std::string> Texts;

const char APPENDED[] = "QelAppendedData!";
const char* const CODECS[] = {"lzss", "lzma"};

// The library with the bytes its appended-data behaviour reads at its end.
Bytes withAppendedData(const std::string& library)
{
    Bytes bytes = readBytes(library);
    bytes.insert(bytes.end(), APPENDED, APPENDED + 16);
    return bytes;
}

struct NativeBehaviour : ::testing::Test {
    ScratchDirectory scratch;
    std::string temp, library;

    void SetUp() override
    {
        temp = scratch.file("temp");
        mkdir(temp.c_str(), 0755);
        library = scratch.file("ordinary/behaving_setup.so");
        mkdir(scratch.file("ordinary").c_str(), 0755);
        writeBytes(library, withAppendedData(nativeSamplePath("behaving_setup")));
    }
    // Runs the library under the plain loader, with its log in `folder`.
    Outcomes plain(const std::string& folder, const std::string& behaviours = "")
    {
        mkdir(folder.c_str(), 0755);
        ProcessResult result = runProcess({QEL_PLAIN_LOADER, library, folder + "/Setup1.Qel"},
                                          {"QEL_BEHAVIOURS=" + behaviours});
        EXPECT_EQ(result.status, 0) << result.errors;
        return outcomesIn(folder + "/behaviour.log");
    }
    // Packs the library with `codec` into `folder` and runs the package.
    Outcomes stub(const std::string& codec, const std::string& folder, const std::string& behaviours = "")
    {
        mkdir(folder.c_str(), 0755);
        std::string package = folder + "/setup";
        buildPackage(nativeStubPath(), library, package, {"--name", "Setup1.Qel", "--codec", codec});
        ProcessResult result = runProcess({package}, {"TMPDIR=" + temp, "QEL_BEHAVIOURS=" + behaviours});
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.errors, "") << "the stub showed a box";
        return outcomesIn(folder + "/behaviour.log");
    }
};

TEST_F(NativeBehaviour, SetupDoesWhatItDoesUnderAPlainLoader)
{
    std::vector<Outcomes> runs = {plain(scratch.file("plain"))};
    for (const char* codec : CODECS) {
        runs.push_back(stub(codec, scratch.file(codec)));
        expectSameAsPlain(runs[0], runs.back(), std::string("the POSIX stub, ") + codec);
        EXPECT_EQ(directoryEntries(temp), Texts{}) << "the run left something behind";
    }
    printTable("POSIX", {"plain", "stub lzss", "stub lzma"}, runs);
}

// A child Setup starts in its directory and does not wait for: it runs
// there after Setup has returned, and the stub, which removes the library,
// leaves the directory (with what the child and Setup put there) to it.
TEST_F(NativeBehaviour, ChildLeftRunningKeepsTheDirectory)
{
    Outcomes plainRun = plain(scratch.file("plain"), "child-not-waited");
    Outcomes stubRun = stub("lzss", scratch.file("lzss"), "child-not-waited");
    expectSameAsPlain(plainRun, stubRun, "the POSIX stub");
    Texts runs = directoryEntries(temp);
    ASSERT_EQ(runs.size(), 1u) << "the run's directory went while the child was in it";
    std::string runDirectory = temp + "/" + runs[0], result = runDirectory + "/child-not-waited.txt";
    for (int i = 0; i < 100 && !fileExists(result); i++)
        usleep(100000);
    char real[4096];
    ASSERT_TRUE(realpath(runDirectory.c_str(), real));
    EXPECT_EQ(readText(result), std::string(real) + "\n") << "the child did not run in the library's directory";
    Texts left = directoryEntries(runDirectory);
    EXPECT_EQ(left, (Texts{"child-not-waited.txt", "child.sh"})) << "the library itself must go";
}

// Under wine64 the plain loader is a Windows program (plain_loader.exe)
// and the stub the 64-bit one.
struct WineBehaviour : ::testing::Test {
    ScratchDirectory scratch;
    std::string build64, library, loader;

    static void SetUpTestSuite() { makeWinePrefix(QEL_WINE_PREFIX); }

    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe") ||
            !fileExists(build64 + "/samples/behaving_setup.dll") || !fileExists(build64 + "/child_probe.exe"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        clearTemp();
        // The plain loader and the library side by side in an ordinary folder.
        mkdir(scratch.file("ordinary").c_str(), 0755);
        library = scratch.file("ordinary/behaving_setup.dll");
        writeBytes(library, withAppendedData(build64 + "/samples/behaving_setup.dll"));
        loader = scratch.file("ordinary/plain_loader.exe");
        writeBytes(loader, readBytes(build64 + "/plain_loader.exe"));
    }
    void TearDown() override
    {
        if (!build64.empty())
            clearTemp();
    }
    std::string temp() const { return wineTempDirectory(QEL_WINE_PREFIX); }
    void clearTemp() const { emptyDirectory(temp()); }
    Texts environment(const std::string& behaviours) const
    {
        return {"WINEPREFIX=" + std::string(QEL_WINE_PREFIX), "WINEDEBUG=-all", "DISPLAY=", "WINEDLLOVERRIDES=",
                "QEL_BEHAVIOURS=" + behaviours, "QEL_CHILD_PROBE=" + wineDrivePath(build64 + "/child_probe.exe")};
    }
    Outcomes plain(const std::string& folder, const std::string& behaviours = "")
    {
        mkdir(folder.c_str(), 0755);
        ProcessResult result = runUnderWine({WINE64, loader, wineDrivePath(library),
                                             wineDrivePath(folder + "/Setup1.Qel")},
                                            environment(behaviours));
        EXPECT_EQ(result.status, 0) << result.errors;
        return outcomesIn(folder + "/behaviour.log");
    }
    Outcomes stub(const std::string& codec, const std::string& folder, const std::string& behaviours = "")
    {
        mkdir(folder.c_str(), 0755);
        std::string package = folder + "/setup.exe";
        buildPackage(build64 + "/qelsetup.exe", library, package, {"--name", "Setup1.Qel", "--codec", codec});
        ProcessResult result = runUnderWine({WINE64, package}, environment(behaviours));
        EXPECT_EQ(result.status, 0) << result.errors;
        return outcomesIn(folder + "/behaviour.log");
    }
    // What stands in the temporary directory a moment after a run (Wine's
    // server closes a process's handles once it sees the process end),
    // with what its directories hold.
    Texts leftInTemp() const
    {
        Texts left;
        for (int i = 0; i < 40 && !(left = directoryEntries(temp())).empty(); i++)
            usleep(50000);
        Texts described;
        for (const std::string& name : left) {
            described.push_back(name);
            for (const std::string& inner : directoryEntries(temp() + "/" + name))
                described.push_back(name + "/" + inner);
        }
        return described;
    }
};

TEST_F(WineBehaviour, SetupDoesWhatItDoesUnderAPlainLoader)
{
    std::vector<Outcomes> runs = {plain(scratch.file("plain"))};
    for (const char* codec : CODECS) {
        runs.push_back(stub(codec, scratch.file(codec)));
        expectSameAsPlain(runs[0], runs.back(), std::string("the 64-bit stub, ") + codec, {"helper-by-bare-name"});
        EXPECT_EQ(leftInTemp(), Texts{}) << "the run left something behind";
    }
    printTable("wine64", {"plain", "stub lzss", "stub lzma"}, runs);
}

TEST_F(WineBehaviour, ChildLeftRunningKeepsTheDirectory)
{
    Outcomes plainRun = plain(scratch.file("plain"), "child-not-waited");
    Outcomes stubRun = stub("lzss", scratch.file("lzss"), "child-not-waited");
    expectSameAsPlain(plainRun, stubRun, "the 64-bit stub");
    Texts runs = directoryEntries(temp());
    ASSERT_EQ(runs.size(), 1u) << "the run's directory went while the child was in it";
    std::string runDirectory = temp() + "/" + runs[0], result = runDirectory + "/child-not-waited.txt";
    for (int i = 0; i < 100 && !fileExists(result); i++)
        usleep(100000);
    std::string childDirectory = readText(result);
    EXPECT_EQ(childDirectory.substr(childDirectory.rfind('\\') + 1), runs[0])
        << "the child did not run in the library's directory: " << childDirectory;
    Texts left = directoryEntries(runDirectory);
    EXPECT_EQ(left, (Texts{"child-not-waited.txt", "child-not-waited.txt.started", "child.exe"}))
        << "the library itself must go";
}

}  // namespace
