// Nobody else's code runs in the 64-bit stub's place under wine64: not a
// copy of an imported DLL planted beside the package, in the temporary
// directory or in the current directory, and not a library that another
// Windows program of the same user writes, renames or moves into the runs'
// directories while packages run; and two packages started together each
// run their own library. Everything runs in one Wine prefix of this test's
// own (one wineserver, so that Wine enforces the runs' share modes on the
// attacker); Wine's +loaddll trace tells which file each DLL was loaded
// from, and its relay log which boxes each run showed.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {


// The 64-bit stub's image base.
const uint64_t IMAGE_BASE = 0x140000000;

// Where the genuine qeldep.dll is installed, as Wine names it.
const char SYSTEM_QELDEP[] = "C:\\windows\\system32\\qeldep.dll";

typedef std::vector<std::string> Texts;

std::string prefixPath()
{
    return QEL_WINE_PREFIX;
}

std::vector<std::string> wineEnvironment(const std::string& debug)
{
    // No DLL overrides: Wine's own load order decides, as for a user.
    return {"WINEPREFIX=" + prefixPath(), "WINEDEBUG=" + debug, "DISPLAY=", "WINEDLLOVERRIDES="};
}

// The files Wine's +loaddll trace says DLLs named `name` were loaded from,
// as Windows paths ("C:\windows\system32\qeldep.dll").
Texts loadedFrom(const std::string& trace, const std::string& name)
{
    Texts paths;
    const std::string marker = ":trace:loaddll:build_module Loaded L\"";
    for (const std::string& line : linesOf(trace)) {
        size_t at = line.find(marker);
        if (at == std::string::npos)
            continue;
        std::string quoted = line.substr(at + marker.size(), line.find('"', at + marker.size()) - at - marker.size());
        std::string path;
        for (size_t i = 0; i < quoted.size(); i++) {
            path += quoted[i];
            if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\\')
                i++;
        }
        std::string base = path.substr(path.rfind('\\') + 1);
        for (char& c : base)
            c = (char)tolower((unsigned char)c);
        if (base == name)
            paths.push_back(path);
    }
    return paths;
}

struct WineRun {
    int status = -1;
    std::string trace;              // Wine's debugging output
    std::vector<RelayCall> calls;   // the stub's calls, when relaying
};

struct WineHijack : ::testing::Test {
    ScratchDirectory scratch;   // the packages' directory
    ScratchDirectory current;   // the runs' current directory
    std::string build64;

    static void SetUpTestSuite()
    {
        makeWinePrefix(prefixPath());
    }

    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe") ||
            !fileExists(build64 + "/racing_attacker.exe") || !fileExists(build64 + "/plain_loader.exe") ||
            !fileExists(build64 + "/library_file_probe.exe") || !fileExists(build64 + "/package_swapper.exe") ||
            !fileExists(build64 + "/naive_package_reader.exe"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        // The genuine qeldep.dll is installed in the system directory.
        writeBytes(prefixPath() + "/drive_c/windows/system32/qeldep.dll", readBytes(sample("genuine/qeldep")));
        clearTemp();
    }
    void TearDown() override
    {
        if (!build64.empty())
            clearTemp();
    }

    std::string sample(const std::string& name) const { return build64 + "/samples/" + name + ".dll"; }
    std::string package(const std::string& library, const std::string& file, const std::string& name) const
    {
        // dependent_setup imports qeldep.dll, which no Windows has: qelpack
        // refuses it, and the tests put the genuine copy into system32.
        std::vector<std::string> options = {"--name", name};
        if (library == "dependent_setup")
            options.push_back("--force");
        buildPackage(build64 + "/qelsetup.exe", sample(library), scratch.file(file), options);
        return scratch.file(file);
    }
    std::string temp() const { return wineTempDirectory(prefixPath()); }
    void clearTemp() const { emptyDirectory(temp()); }
    // Runs `program` under wine64 in the current directory, with `debug`
    // channels; reads the stub's calls from the trace when relaying.
    WineRun run(const std::string& program, const Texts& arguments, const std::string& debug) const
    {
        static std::atomic<int> runs;
        std::string tracePath = scratch.file("trace-" + std::to_string(runs++));
        Texts command = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>\"$QEL_WINE_TRACE\"", current.path, WINE64,
                         program};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Texts environment = wineEnvironment(debug);
        environment.push_back("QEL_WINE_TRACE=" + tracePath);
        WineRun result;
        result.status = runUnderWine(command, environment).status;
        result.trace = readText(tracePath);
        if (debug.find("+relay") != std::string::npos)
            result.calls = relayStubCalls(tracePath, IMAGE_BASE);
        unlink(tracePath.c_str());
        return result;
    }
    Texts setupLog() const { return linesOf(readText(scratch.file("setup-calls.log"))); }
};

// qeldep.dll, which dependent_setup imports, planted beside the package, in
// the temporary directory and in the current directory; the genuine copy is
// in the system directory. The package binds the genuine one. A program that
// loads the same library with the search left as it is, standing where the
// package stands, binds the copy planted beside it: that is what the
// package's restricted search keeps out.
TEST_F(WineHijack, PlantedCopiesOfAnImportAreNeverBound)
{
    std::string setup = package("dependent_setup", "setup.exe", "Setup1.Qel");
    Bytes planted = readBytes(sample("planted/qeldep"));
    for (const std::string& directory : {scratch.path, temp(), current.path})
        writeBytes(directory + "/qeldep.dll", planted);
    // The library where an unrestricted stub would have expanded it.
    ASSERT_EQ(system(("mkdir -p '" + temp() + "/0badc0de'").c_str()), 0);
    writeBytes(temp() + "/0badc0de/_setup.dll", readBytes(sample("dependent_setup")));
    writeBytes(scratch.file("plain_loader.exe"), readBytes(build64 + "/plain_loader.exe"));
    std::string handOver = wineDrivePath(scratch.file("Setup1.Qel"));

    struct Case {
        const char* what;
        std::string program;
        Texts arguments;
        std::string origin, boundFrom;
    } cases[] = {
        {"the package", setup, {}, "genuine", SYSTEM_QELDEP},
        {"a plain LoadLibraryA beside it", scratch.file("plain_loader.exe"),
         {"C:\\users\\" + wineUser() + "\\Temp\\0badc0de\\_setup.dll", handOver},
         "planted", wineDrivePath(scratch.file("qeldep.dll"))},
    };
    for (const Case& c : cases) {
        unlink(scratch.file("setup-calls.log").c_str());
        WineRun result = run(c.program, c.arguments, "-all,+loaddll");
        EXPECT_EQ(result.status, 0) << c.what;
        EXPECT_EQ(setupLog(), Texts{"Setup " + handOver + " " + c.origin}) << c.what;
        EXPECT_EQ(loadedFrom(result.trace, "qeldep.dll"), Texts{c.boundFrom}) << c.what << "\n" << result.trace;
    }
}

// A racing attacker (tests/windows/racing_attacker.cpp) works on the
// temporary directory throughout, while packages run one after another:
// of recording_setup, of dependent_setup (which imports qeldep.dll, as the
// attacker's copy beside the library is named) and of waiting_setup_a
// (whose library stays loaded for a second under the attacker's fire). Its
// library never runs, its qeldep.dll is never bound, no run's directory is
// moved while it holds the run's library, and the package's own Setup runs
// exactly on the runs that show no box. A run shows "Cannot create
// _setup.dll" when the attacker has the library open at the instant the
// stub opens it again to hold it: the run then stops before any load.
TEST_F(WineHijack, RacingAttackerNeverGetsItsCodeRun)
{
    struct Kind {
        std::string package, line;
    };
    std::map<char, Kind> kinds = {
        {'R', {package("recording_setup", "setup.exe", "Setup1.Qel"),
               "Setup " + wineDrivePath(scratch.file("Setup1.Qel"))}},
        {'D', {package("dependent_setup", "dependent.exe", "Dependent.Qel"),
               "Setup " + wineDrivePath(scratch.file("Dependent.Qel")) + " genuine"}},
        {'W', {package("waiting_setup_a", "waiting.exe", "Waiting.Qel"),
               "Setup a " + wineDrivePath(scratch.file("Waiting.Qel"))}},
    };
    const std::string order = "RDRRDRRDWRDRRDRRDWRDRRDRRDWRDRRDRRDW";   // 20 R, 12 D, 4 W
    std::string stop = scratch.file("stop"), counts = scratch.file("counts");
    std::thread attacker([&] {
        runProcess({WINE64, build64 + "/racing_attacker.exe", wineDrivePath(sample("intruder_setup")),
                    wineDrivePath(sample("planted/qeldep")), wineDrivePath(stop), wineDrivePath(counts), "120"},
                   wineEnvironment("-all"));
    });
    // It has started once it has put its own library in the directory.
    for (int i = 0; i < 600 && !fileExists(temp() + "/_setup.dll"); i++)
        usleep(100000);

    int clean = 0;
    Texts expected, boxed;
    for (size_t i = 0; i < order.size(); i++) {
        const Kind& kind = kinds[order[i]];
        WineRun result = run(kind.package, {}, "-all,+relay,+loaddll");
        EXPECT_EQ(result.status, 0);
        Texts boxes = relayBoxes(result.calls);
        if (boxes.empty()) {
            clean++;
            expected.push_back(kind.line);
        } else {
            boxed.push_back("run " + std::to_string(i) + ": " + boxes[0]);
        }
        EXPECT_EQ(setupLog(), expected) << "Setup runs exactly on a run without a box (run " << i << ")";
        Texts bound = loadedFrom(result.trace, "qeldep.dll");
        if (order[i] == 'D' && boxes.empty()) {
            EXPECT_EQ(bound, Texts{SYSTEM_QELDEP}) << "run " << i;
        }
        for (const std::string& path : bound)
            EXPECT_EQ(path, SYSTEM_QELDEP) << "run " << i;
    }
    writeBytes(stop, {});
    attacker.join();

    EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << readText(scratch.file("intruder.log"));
    // What the attacker reached: the counts it wrote, in its order.
    std::map<std::string, long> tally;
    std::string reached, what;
    std::istringstream text(readText(counts));
    long count;
    while (text >> what >> count) {
        tally[what] = count;
        reached += (reached.empty() ? "" : ", ") + what + " " + std::to_string(count);
    }
    EXPECT_GT(tally["found"], 0) << "the attacker never reached a run's library: the test proves nothing";
    EXPECT_GT(tally["refused"], 0) << reached;
    EXPECT_EQ(tally["renamed"], 0) << "a run's directory was renamed with its library in it";
    printf("the attacker: %s\nthe package's own Setup ran in %d of %zu runs, the attacker's library in none\n",
           reached.c_str(), clean, order.size());
    for (const std::string& line : boxed)
        printf("%s\n", line.c_str());
}

// The check itself, through the real Win32 API: a library file holds when
// every byte of it went through the stub's writer, and not when bytes
// reached the file by another road, as another program's change before the
// hold would. Nothing of either is left in the temporary directory.
TEST_F(WineHijack, HoldRefusesBytesThatDidNotPassTheWriter)
{
    WineRun result = run(build64 + "/library_file_probe.exe", {}, "-all");
    EXPECT_EQ(result.status, 0) << result.trace;
    EXPECT_EQ(directoryEntries(temp()), Texts{});
}

// A program that may write the package's folder renames the package as it
// starts and puts another package in its place
// (tests/windows/package_swapper.cpp). The stub reads the file it runs
// from or nothing: it never runs the other package's library (nor, with
// its own file no longer at its path, its own), and says it cannot open
// setup.exe. A program that trusts its path, swapped the same way, reads
// the other file: the swap is real.
TEST_F(WineHijack, PackageSwappedAsItStartsIsNeverRead)
{
    std::string swapper = build64 + "/package_swapper.exe";
    Bytes own = readBytes(package("recording_setup", "own.exe", "Setup1.Qel"));
    Bytes other = readBytes(package("intruder_setup", "other.exe", "Setup1.Qel"));
    const int runs = 10;
    for (int i = 0; i < runs; i++) {
        writeBytes(scratch.file("setup.exe"), own);
        unlink(scratch.file("moved.exe").c_str());
        WineRun result = run(swapper, {wineDrivePath(scratch.file("setup.exe")), wineDrivePath(scratch.file("other.exe")),
                                       wineDrivePath(scratch.file("moved.exe"))},
                             "-all,+relay");
        EXPECT_EQ(result.status, 0) << "run " << i << "\n" << result.trace.substr(0, 2000);
        EXPECT_EQ(readBytes(scratch.file("setup.exe")), other) << "the swap did not happen in run " << i;
        EXPECT_NE(result.trace.find("Cannot open setup.exe"), std::string::npos) << "run " << i;
    }
    EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << readText(scratch.file("intruder.log"));
    EXPECT_EQ(setupLog(), Texts{});
    EXPECT_EQ(directoryEntries(temp()), Texts{});

    Bytes reader = readBytes(build64 + "/naive_package_reader.exe");
    Bytes ownReader = reader, otherReader = reader;
    ownReader.push_back('A');
    otherReader.push_back('B');
    writeBytes(scratch.file("reader.exe"), ownReader);
    writeBytes(scratch.file("other-reader.exe"), otherReader);
    unlink(scratch.file("moved-reader.exe").c_str());
    ProcessResult naive = runProcess({WINE64, swapper, wineDrivePath(scratch.file("reader.exe")),
                                      wineDrivePath(scratch.file("other-reader.exe")),
                                      wineDrivePath(scratch.file("moved-reader.exe"))},
                                     wineEnvironment("-all"));
    EXPECT_EQ(naive.status, 0);
    EXPECT_EQ(naive.output.substr(0, 1), "B") << "the swap did not deceive a reader that trusts its path";
    printf("the swapped package ran no library in %d of %d runs; a reader that trusts its path read the other file\n",
           runs, runs);
}

// Two packages whose Setup waits a second, started together: both run,
// each its own library from a directory of its own, and the temporary
// directory is left empty.
TEST_F(WineHijack, OverlappingRunsEachRunTheirOwnLibrary)
{
    std::string first = package("waiting_setup_a", "a.exe", "A.Qel");
    std::string second = package("waiting_setup_b", "b.exe", "B.Qel");
    WineRun results[2];
    std::thread other([&] { results[1] = run(second, {}, "-all,+loaddll"); });
    results[0] = run(first, {}, "-all,+loaddll");
    other.join();
    Texts libraries;
    for (const WineRun& result : results) {
        EXPECT_EQ(result.status, 0);
        Texts loaded = loadedFrom(result.trace, "_setup.dll");
        ASSERT_EQ(loaded.size(), 1u) << result.trace;
        libraries.push_back(loaded[0]);
    }
    EXPECT_NE(libraries[0], libraries[1]);
    Texts lines = setupLog();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Texts{"Setup a " + wineDrivePath(scratch.file("A.Qel")),
                            "Setup b " + wineDrivePath(scratch.file("B.Qel"))}));
    EXPECT_EQ(directoryEntries(temp()), Texts{});
}

} // namespace
