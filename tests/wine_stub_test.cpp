// The 64-bit Windows build of the stub run under wine64 on every road,
// against Wine's real Win32 API, with a private prefix and no display (a
// message box then returns at once). Wine's relay log records each call the
// stub's own image makes, with its arguments: the boxes, the load, the
// look-up, the unload and the deletion, in order.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {


// The 64-bit stub's image base.
const uint64_t IMAGE_BASE = 0x140000000;

std::string prefixPath()
{
    return std::string(QEL_WINE_PREFIX);
}

struct WineStub : ::testing::Test {
    ScratchDirectory scratch;
    std::string package;
    std::string build64;

    static void SetUpTestSuite()
    {
        if (access(WINE64, X_OK) != 0 || !fileExists(mingwDirectory(64) + "/qelsetup.exe"))
            return;
        makeWinePrefix(prefixPath());
    }

    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        package = scratch.file("setup.exe");
        clearTemp();
    }
    void TearDown() override
    {
        if (!build64.empty())
            clearTemp();
    }

    std::string temp() const { return wineTempDirectory(prefixPath()); }
    void clearTemp() const { emptyDirectory(temp()); }
    bool tempEmpty() const { return directoryEntries(temp()).empty(); }
    void build(const char* sample, const std::vector<std::string>& extra = {"--name", "Setup1.Qel"})
    {
        buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/" + sample + ".dll", package, extra);
    }
    // `wrapper`, when given, runs Wine under another program (strace).
    std::vector<RelayCall> run(const std::string& program, const std::vector<std::string>& arguments = {},
                          int* status = nullptr, const std::vector<std::string>& wrapper = {})
    {
        std::string logPath = scratch.file("relay.log");
        std::vector<std::string> command = wrapper;
        for (const char* word : {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$QEL_RELAY_LOG\"", WINE64})
            command.push_back(word);
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        ProcessResult result = runUnderWine(command, {"WINEPREFIX=" + prefixPath(), "WINEDEBUG=-all,+relay",
                                                      "DISPLAY=", "QEL_RELAY_LOG=" + logPath});
        if (status)
            *status = result.status;
        std::vector<RelayCall> calls = relayStubCalls(logPath, IMAGE_BASE);
        unlink(logPath.c_str());
        return calls;
    }
    std::string setupLog() const { return readText(scratch.file("setup-calls.log")); }
};

typedef std::vector<std::string> Texts;

// The same road for a package whose library is LZMA-coded (with its
// branches apart, which the 64-bit stub reads); a library no codec makes
// smaller (random bytes, so no library at all) is stored as it is, written
// whole and found to match its record: the load is what fails.
TEST_F(WineStub, LzmaAndStoredPayloadsAreWrittenWhole)
{
    writeBytes(scratch.file("noise.dll"), randomBytes(100000, 9));
    struct Case {
        const char* what;
        std::string library;
        const char* form;
        Texts road;
    } cases[] = {
        {"lzma", build64 + "/samples/recording_setup.dll", "payload        lzma-branches\n",
         {"load", "entry", "free", "delete", "remove directory", "exit"}},
        {"stored", scratch.file("noise.dll"), "payload        stored\n",
         {"load", "box", "delete", "remove directory", "box", "exit"}},
    };
    for (const Case& c : cases) {
        unlink(scratch.file("setup-calls.log").c_str());
        buildPackage(build64 + "/qelsetup.exe", c.library, package,
                     {"--name", "Setup1.Qel", "--codec", "lzma", "--force"});
        EXPECT_NE(runQelpack({"info", package}).output.find(c.form), std::string::npos) << c.what;
        int status;
        std::vector<RelayCall> calls = run(package, {}, &status);
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(relayRoad(calls), c.road) << c.what;
        EXPECT_EQ(setupLog(), c.road[1] == "entry" ? "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n" : "")
            << c.what;
        EXPECT_TRUE(tempEmpty()) << c.what;
    }
}

TEST_F(WineStub, SoundPackageHandsOverOnceWithNoBox)
{
    build("recording_setup");
    int status;
    std::vector<RelayCall> calls = run(package, {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayRoad(calls), (Texts{"load", "entry", "free", "delete", "remove directory", "exit"}));
    EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n");
    EXPECT_TRUE(tempEmpty());
    // Loaded from a directory of its own, its imports from the system
    // directory alone (LOAD_LIBRARY_SEARCH_SYSTEM32), set as the first act.
    std::regex loaded("^[0-9a-f]+ L\"C:\\\\\\\\users\\\\\\\\[^\\\\]+\\\\\\\\Temp\\\\\\\\[0-9a-f]{8}\\\\\\\\_setup\\.dll\",00000000,00000800$");
    bool restricted = false;
    for (const RelayCall& call : calls) {
        if (call.function == "KERNEL32.SetDefaultDllDirectories") {
            EXPECT_EQ(call.arguments, "00000800");
            restricted = true;
        }
        if (call.function == "KERNEL32.LoadLibraryExW") {
            EXPECT_TRUE(restricted) << "the search was restricted before the load";
            EXPECT_TRUE(std::regex_match(call.arguments, loaded)) << call.arguments;
        }
        if (call.function == "KERNEL32.GetProcAddress" && restricted) {
            EXPECT_NE(call.arguments.find("\"Setup\""), std::string::npos);
        }
    }
}

TEST_F(WineStub, CommandLineChangesNothing)
{
    build("recording_setup");
    std::vector<std::string> plain = relayRoad(run(package));
    EXPECT_EQ(relayRoad(run(package, {"/S", "/D=C:\\Program Files\\X", "--quiet"})), plain);
    EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\nSetup " +
                              wineDrivePath(scratch.file("Setup1.Qel")) + "\n");
}

// Setup reads the installer's own options where any program reads its
// command line: the stub runs it in the process the user started.
TEST_F(WineStub, SetupReadsTheInstallersCommandLine)
{
    build("command_line_setup");
    int status;
    run(package, {"/S", "/D=C:\\Program Files\\X"}, &status);
    EXPECT_EQ(status, 0);
    std::string log = setupLog();
    EXPECT_EQ(log.rfind("Command line ", 0), 0u) << log;
    EXPECT_NE(log.find("setup.exe"), std::string::npos) << log;
    EXPECT_NE(log.find(" /S \"/D=C:\\Program Files\\X\"\n"), std::string::npos) << log;
}

TEST_F(WineStub, NoStoredNameHandsOverThePackagePath)
{
    build("recording_setup", {});
    run(package);
    EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(package) + "\n");
}

TEST_F(WineStub, ZeroByteAtTheNameHandsOverTheDirectory)
{
    build("recording_setup", {"--name", ""});
    run(package);
    EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(scratch.path) + "\\\n");
}

TEST_F(WineStub, WrongSignatureShowsThreeBoxes)
{
    build("recording_setup");
    Bytes bytes = readBytes(package);
    bytes.back() = 'P';
    writeBytes(package, bytes);
    int status;
    std::vector<RelayCall> calls = run(package, {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                                   setupBox("Setup.exe is damaged. (1)")}));
    EXPECT_EQ(relayRoad(calls), (Texts{"box", "box", "box", "exit"}));   // nothing created, loaded or deleted
    bool restricted = false;
    for (const RelayCall& call : calls) {
        EXPECT_NE(call.function, "KERNEL32.GetTempPathW");
        restricted = restricted || call.function == "KERNEL32.SetDefaultDllDirectories";
        if (call.function == "USER32.MessageBoxA") {
            EXPECT_TRUE(restricted) << "a box loads DLLs: the search is restricted first";
        }
    }
}

TEST_F(WineStub, LibraryThatCannotBeLoaded)
{
    ScratchDirectory inputs;
    writeBytes(inputs.file("garbage.dll"), randomBytes(3000, 2));
    buildPackage(build64 + "/qelsetup.exe", inputs.file("garbage.dll"), package, {"--name", "Setup1.Qel", "--force"});
    int status;
    std::vector<RelayCall> calls = run(package, {}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayRoad(calls), (Texts{"load", "box", "delete", "remove directory", "box", "exit"}));
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Cannot load secondary setup."), setupBox("Cannot load secondary setup.")}));
    EXPECT_TRUE(tempEmpty());
}

// A package in the format's own layout, without the integrity record, as
// earlier qelpacks and other writers make them, runs as it always did.
TEST_F(WineStub, PackageWithoutARecordRunsAsBefore)
{
    writeBytes(package, packageBytes(readBytes(build64 + "/qelsetup.exe"),
                                     readBytes(build64 + "/samples/recording_setup.dll"), "Setup1.Qel"));
    std::vector<RelayCall> calls = run(package);
    EXPECT_EQ(relayRoad(calls), (Texts{"load", "entry", "free", "delete", "remove directory", "exit"}));
    EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n");
    EXPECT_TRUE(tempEmpty());
}

// Without an integrity record (as packages were written before it) the
// empty library is loaded and fails; with one, it is not the library the
// record describes, and the package is damaged.
TEST_F(WineStub, PayloadOffsetPastTheEndGivesAnEmptyLibrary)
{
    writeBytes(package, packageBytes(readBytes(build64 + "/qelsetup.exe"),
                                     readBytes(build64 + "/samples/recording_setup.dll"), "Setup1.Qel"));
    editTrailer(package, {50000000, -1, -1, -1});
    std::vector<RelayCall> calls = run(package);
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Cannot load secondary setup."), setupBox("Cannot load secondary setup.")}));
    EXPECT_TRUE(tempEmpty());

    build("recording_setup");
    editTrailer(package, {50000000, -1, -1, -1});
    calls = run(package);
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                                   setupBox("Setup.exe is damaged. (1)")}));
    EXPECT_TRUE(tempEmpty());
}

TEST_F(WineStub, LibraryWithoutSetup)
{
    build("no_entry_setup", {"--name", "Setup1.Qel", "--force"});
    std::vector<RelayCall> calls = run(package);
    EXPECT_EQ(relayRoad(calls), (Texts{"load", "entry", "box", "free", "delete", "remove directory", "box", "exit"}));
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Setup.exe is damaged. (2)"), setupBox("Setup.exe is damaged. (2)")}));
    EXPECT_TRUE(tempEmpty());
}

// What stands under the library's name in the temporary directory (an old
// library, a directory, a hard link to someone's file) is left as it was,
// and the run goes on in a directory of its own.
TEST_F(WineStub, PlantedNamesInTheTemporaryDirectoryAreLeftAlone)
{
    build("recording_setup");
    std::string planted = temp() + "/_setup.dll", victim = scratch.file("victim");
    const Bytes victimBytes(200000, 0xCC);
    for (const char* kind : {"file", "directory", "hard link"}) {
        writeBytes(victim, victimBytes);
        ASSERT_TRUE(plantName(kind, planted, victim, victimBytes)) << kind;
        unlink(scratch.file("setup-calls.log").c_str());
        std::vector<RelayCall> calls = run(package);
        EXPECT_TRUE(relayBoxes(calls).empty()) << kind;
        EXPECT_EQ(setupLog(), "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n") << kind;
        EXPECT_EQ(readBytes(victim), victimBytes) << kind;
        EXPECT_EQ(directoryEntries(temp()), Texts{"_setup.dll"}) << kind;
        clearTemp();
    }
}

// A full disk: the temporary directory is a file system of 64 KiB for the
// run, and the library is larger.
TEST_F(WineStub, FullDiskIsAFailure)
{
    build("recording_setup");
    std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + temp() + "'";
    if (system(mount.c_str()) != 0)
        MISSING_PIECE("cannot mount a small file system (needs root)");
    std::vector<RelayCall> calls = run(package);
    bool empty = tempEmpty();
    EXPECT_EQ(system(("umount '" + temp() + "'").c_str()), 0);
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Cannot create _setup.dll"), setupBox("Setup.exe is damaged. (1)"),
                                   setupBox("Setup.exe is damaged. (1)")}));
    EXPECT_EQ(setupLog(), "");
    // The incomplete file goes through the handle it was written through,
    // at once; its directory after the box.
    EXPECT_EQ(relayRoad(calls), (Texts{"delete", "box", "remove directory", "box", "box", "exit"}));
    EXPECT_TRUE(empty);
}

// A read of the package that fails halfway through the payload (strace
// fails the 40th read of the package file; the payload takes over 100):
// msvcrt's stream keeps its error state, so the library is removed, never
// loaded, and the package is reported damaged.
TEST_F(WineStub, ReadErrorInThePayloadIsDamage)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        MISSING_PIECE("strace is missing (apt-get install strace)");
    ScratchDirectory inputs;
    Bytes library = readBytes(build64 + "/samples/recording_setup.dll");
    Bytes tail = randomBytes(300000, 4);
    library.insert(library.end(), tail.begin(), tail.end());
    writeBytes(inputs.file("library.dll"), library);
    buildPackage(build64 + "/qelsetup.exe", inputs.file("library.dll"), package, {"--name", "Setup1.Qel"});
    int status;
    std::vector<RelayCall> calls = run(package, {}, &status,
                                  {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", package, "-e", "trace=read",
                                   "-e", "inject=read:error=EIO:when=40"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                                   setupBox("Setup.exe is damaged. (1)")}));
    EXPECT_EQ(relayRoad(calls), (Texts{"box", "delete", "remove directory", "box", "box", "exit"}));
    EXPECT_EQ(setupLog(), "");
    EXPECT_TRUE(tempEmpty());
}

TEST_F(WineStub, ReportingProbeShowsEachBoxWithTheErrorStyle)
{
    std::string probe = build64 + "/report_probe.exe";
    ASSERT_TRUE(fileExists(probe));
    EXPECT_EQ(relayBoxes(run(probe)), (Texts{setupBox("Cannot open setup.exe"), setupBox("Setup.exe is damaged. (1)"),
                                       setupBox("Setup.exe is damaged. (1)")}));
}

// With --exit-status setup, the package exits with Setup's result, whole
// (read by a Windows parent, tests/windows/exit_status_probe.cpp), and a
// road on which Setup never ran with its own status; without it, 0.
TEST_F(WineStub, ExitStatusIsSetupsWhenThePackageAsksForIt)
{
    std::string probe = build64 + "/exit_status_probe.exe";
    if (!fileExists(probe))
        MISSING_PIECE("exit_status_probe.exe is missing");
    struct Case {
        const char* what;
        const char* sample;
        std::vector<std::string> options;
        const char* setupStatus;
        const char* expected;
    } cases[] = {
        {"Setup returns 0", "status_setup", {"--exit-status", "setup"}, "0", "0"},
        {"Setup returns 3010", "status_setup", {"--exit-status", "setup"}, "3010", "3010"},
        {"Setup returns 1603", "status_setup", {"--exit-status", "setup"}, "1603", "1603"},
        {"no Setup", "no_entry_setup", {"--exit-status", "setup", "--force"}, "0", "127"},
        {"without the option", "status_setup", {}, "1603", "0"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--name", "Setup1.Qel"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        build(c.sample, options);
        ProcessResult result = runUnderWine({WINE64, probe, wineDrivePath(package)},
                                            {"WINEPREFIX=" + prefixPath(), "WINEDEBUG=-all", "DISPLAY=",
                                             std::string("QEL_SETUP_STATUS=") + c.setupStatus});
        EXPECT_EQ(result.status, 0) << c.what << result.errors;
        EXPECT_EQ(result.output, std::string(c.expected) + "\r\n") << c.what;
        EXPECT_TRUE(tempEmpty()) << c.what;
    }
}

} // namespace
