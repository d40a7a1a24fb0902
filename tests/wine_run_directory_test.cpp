// The run's directory is the 64-bit stub's alone under wine64: a link to
// another directory put in its place at the moment it is made never makes
// the stub run, or remove, the library there; and a run killed while it
// expands leaves no part of its library.
//
// Wine makes a directory in its server: mkdir, then an open of the same
// path. strace, attached to the prefix's server, holds that mkdir while the
// test renames the new directory away and puts a link to a directory of its
// own in its place, from the Linux side (Wine shows such a link as a reparse
// point to calls that go by path, not to calls on a handle). Against a
// program that makes its directory in two calls and loads its library by
// path (tests/windows/naive_run_directory.cpp), the same swap, with the link
// re-pointed while the program flushes its copy, runs the other library.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

typedef std::vector<std::string> Texts;

const char STRACE[] = "/usr/bin/strace";
// How long strace holds a call: time enough for the swap on a loaded machine.
const char HOLD[] = "delay_exit=2000000";

std::string prefixPath()
{
    return QEL_WINE_PREFIX;
}

// The 64-bit stub's image base.
const uint64_t IMAGE_BASE = 0x140000000;

Texts wineEnvironment(const std::string& debug = "-all")
{
    return {"WINEPREFIX=" + prefixPath(), "WINEDEBUG=" + debug, "DISPLAY=", "WINEDLLOVERRIDES="};
}

// The process that traces `pid`, 0 when none does.
pid_t tracerOf(pid_t pid)
{
    for (const std::string& line : linesOf(readText("/proc/" + std::to_string(pid) + "/status")))
        if (line.compare(0, 10, "TracerPid:") == 0)
            return (pid_t)atol(line.c_str() + 10);
    return 0;
}

// strace attached to the prefix's server, holding each mkdir once made
// (the server also makes drive_c\windows as its first program starts); its
// output goes to `trace`. The tracer's process, once attached.
pid_t holdServerMkdir(const std::string& trace)
{
    unlink(trace.c_str());
    pid_t server = heldWineServer(prefixPath());
    if (server == 0)
        return 0;
    std::string pid = std::to_string(server), inject = std::string("inject=mkdir:") + HOLD;
    pid_t tracer = fork();
    if (tracer == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(STRACE, STRACE, "-qq", "-o", trace.c_str(), "-p", pid.c_str(), "-e", "trace=mkdir", "-e",
              inject.c_str(), (char*)nullptr);
        _exit(127);
    }
    for (int i = 0; i < 500 && tracerOf(server) != tracer; i++)
        usleep(10000);
    return tracer;
}

void release(pid_t tracer)
{
    if (tracer > 0) {
        kill(tracer, SIGTERM);
        waitpid(tracer, nullptr, 0);
    }
}

// Waits for strace to say in `trace` that it holds a mkdir in the
// temporary directory; the path made ("" when none was held).
std::string heldPath(const std::string& trace)
{
    for (int i = 0; i < 600; i++) {
        for (const std::string& line : linesOf(readText(trace))) {
            size_t start = line.find("mkdir(\""), end = line.find('"', start + 7);
            std::string path = start == std::string::npos ? "" : line.substr(start + 7, end - start - 7);
            if (line.find("(DELAYED)") != std::string::npos && path.find("/Temp/") != std::string::npos)
                return path;
        }
        usleep(25000);
    }
    return "";
}

// Points the link `link` at `target`, in one rename, whether or not it exists.
bool pointLink(const std::string& link, const std::string& target)
{
    std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

struct WineRunDirectory : ::testing::Test {
    ScratchDirectory scratch;
    std::string build64, staging, attacker;

    static void SetUpTestSuite() { makeWinePrefix(prefixPath()); }

    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe") ||
            !fileExists(build64 + "/naive_run_directory.exe") || !fileExists(sample("exiting_setup")))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        if (access(STRACE, X_OK) != 0)
            MISSING_PIECE("strace is missing");
        clearTemp();
        // The attacker's directories: one empty, one with its library.
        staging = scratch.file("staging");
        attacker = scratch.file("attacker");
        mkdir(staging.c_str(), 0700);
        mkdir(attacker.c_str(), 0700);
        writeBytes(attacker + "/_setup.dll", intruder());
    }
    void TearDown() override
    {
        if (!build64.empty())
            clearTemp();
    }

    Bytes intruder() const { return readBytes(sample("intruder_setup")); }
    std::string sample(const std::string& name) const { return build64 + "/samples/" + name + ".dll"; }
    std::string package(const std::string& library, const std::string& name) const
    {
        std::string path = scratch.file(library + ".exe");
        buildPackage(build64 + "/qelsetup.exe", sample(library), path, {"--name", name});
        return path;
    }
    std::string temp() const { return wineTempDirectory(prefixPath()); }
    void clearTemp() const { emptyDirectory(temp()); }
    Texts setupLog() const { return linesOf(readText(scratch.file("setup-calls.log"))); }
    bool intruderRan() const { return fileExists(scratch.file("intruder.log")); }

    // Runs `command` while the server is held at its mkdir of a directory
    // in the temporary directory: that directory is renamed away and a link
    // to `target` put in its place. Wine's `debug` channels.
    ProcessResult runSwapped(const Texts& command, const std::string& target, const std::string& debug = "-all")
    {
        pid_t tracer = holdServerMkdir(scratch.file("server-trace"));
        EXPECT_GT(tracer, 0) << "strace could not hold the prefix's server";
        ProcessResult result;
        std::thread run([&] { result = runUnderWine(command, wineEnvironment(debug)); });
        std::string made = heldPath(scratch.file("server-trace"));
        std::string name = made.substr(made.rfind('/') + 1);
        EXPECT_NE(made, "") << "strace held no mkdir in the temporary directory";
        std::string link = temp() + "/" + name;
        bool swapped = !name.empty() && rename(link.c_str(), (link + "-moved").c_str()) == 0 &&
                       symlink(target.c_str(), link.c_str()) == 0;
        EXPECT_TRUE(swapped) << "the run's directory was not there to swap: " << made;
        run.join();
        release(tracer);
        return result;
    }
};

// The directory swapped for a link to the attacker's directory, which holds
// its library. The stub makes its library only in the directory it holds,
// where that name is taken: it stops with a box before any load, never runs
// the attacker's library and removes nothing there. A program that makes its
// directory in two calls and loads by path, given the same swap and the link re-pointed from
// an empty directory to the attacker's while it flushes its copy, runs the
// attacker's Setup, and its removal by path deletes the attacker's file.
TEST_F(WineRunDirectory, DirectorySwappedForALinkRunsNothingElse)
{
    std::string setup = package("recording_setup", "Setup1.Qel"), relay = scratch.file("relay");
    ProcessResult stub = runSwapped({"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", relay, WINE64, setup}, attacker,
                                    "-all,+relay");
    std::vector<RelayCall> calls = relayStubCalls(relay, IMAGE_BASE);
    Texts boxes = relayBoxes(calls), road = relayRoad(calls);
    EXPECT_FALSE(intruderRan()) << readText(scratch.file("intruder.log"));
    EXPECT_EQ(setupLog(), Texts{}) << "status " << stub.status;
    ASSERT_FALSE(boxes.empty()) << "the stub stopped without a word";
    EXPECT_EQ(boxes[0], setupBox("Cannot create _setup.dll"));
    EXPECT_EQ(std::count(road.begin(), road.end(), "load"), 0) << "the stub loaded a library";
    EXPECT_EQ(readBytes(attacker + "/_setup.dll"), intruder()) << "the stub touched the attacker's library";
    EXPECT_EQ(directoryEntries(attacker), Texts{"_setup.dll"});
    printf("the stub, its directory swapped for a link: status %d, box \"%s\", no Setup ran\n", stub.status,
           boxes.empty() ? "" : boxes[0].c_str());

    // The naive program: the link first to an empty directory, which takes
    // its copy, then, while the copy is flushed, to the attacker's.
    std::string clientTrace = scratch.file("client-trace");
    Texts naive = {STRACE, "-f", "-qq", "-o", clientTrace, "-e", "trace=fsync", "-e",
                   std::string("inject=fsync:") + HOLD + ":when=1", WINE64, build64 + "/naive_run_directory.exe",
                   wineDrivePath(sample("recording_setup")), wineDrivePath(scratch.file("Naive.Qel"))};
    clearTemp();
    unlink(clientTrace.c_str());
    std::thread repoint([&] {
        for (int i = 0; i < 600 && readText(clientTrace).find("(DELAYED)") == std::string::npos; i++)
            usleep(25000);
        struct stat about;
        bool repointed = false;
        for (const std::string& name : directoryEntries(temp()))
            if (lstat((temp() + "/" + name).c_str(), &about) == 0 && S_ISLNK(about.st_mode))
                repointed = pointLink(temp() + "/" + name, attacker);
        EXPECT_TRUE(repointed) << "the link was not there to re-point";
    });
    ProcessResult result = runSwapped(naive, staging);
    repoint.join();
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(intruderRan()) << "the attack did not defeat the naive program: the test proves nothing";
    EXPECT_FALSE(fileExists(attacker + "/_setup.dll")) << "the naive removal by path did not follow the link";
}

// What the temporary directory holds a moment after the run's process has
// gone ("" when nothing): Wine's server closes a process's handles once it
// sees the process end.
std::string leftIn(const std::string& temp)
{
    Texts left;
    for (int i = 0; i < 40; i++) {
        left = directoryEntries(temp);
        if (left.empty())
            return "";
        usleep(50000);
    }
    std::string text;
    for (const std::string& name : left) {
        text += name + " ";
        for (const std::string& inner : directoryEntries(temp + "/" + name))
            text += name + "/" + inner + " ";
    }
    return text;
}

// Runs whose process ends before the stub's removal. Killed (SIGKILL to
// its process, as the system ends a process) while it expands a library of
// 200 MB: the part written was marked for deletion from its creation, so
// it goes with the process (the kill is made once more than 40 MB of it
// stand in the directory, so there is something to lose). Only the empty
// directory may stay. A Setup that ends the process itself (exit(5)) or a
// run killed while Setup runs leaves its directory and the library in it,
// as any loader leaves a library that is still loaded: the run holds
// neither with the right to delete it while Setup runs.
TEST_F(WineRunDirectory, RunsThatEndEarlyLeaveNoPartialLibrary)
{
    std::string big = scratch.file("big.dll");
    Bytes library = readBytes(sample("recording_setup"));
    library.resize(library.size() + (200 << 20));
    writeBytes(big, library);
    std::string expanding = scratch.file("expanding.exe");
    buildPackage(build64 + "/qelsetup.exe", big, expanding, {"--name", "Big.Qel", "--codec", "lzss"});

    std::string pidFile = scratch.file("pid");
    ProcessResult result;
    std::thread run([&] {
        result = runProcess({"/bin/sh", "-c", "echo $$ >\"$0\" && exec \"$@\"", pidFile, WINE64, expanding},
                            wineEnvironment());
    });
    long long seen = 0;
    for (int t = 0; t < 3000 && seen < (40 << 20); t++) {
        for (const std::string& name : directoryEntries(temp()))
            seen = std::max(seen, fileSize(temp() + "/" + name + "/_setup.dll"));
        if (seen < (40 << 20))
            usleep(2000);
    }
    pid_t pid = (pid_t)atol(readText(pidFile).c_str());
    EXPECT_TRUE(seen >= (40 << 20) && pid > 0 && kill(pid, SIGKILL) == 0) << "the expansion was never seen: " << seen;
    run.join();
    EXPECT_EQ(result.status, -1) << "the run was not killed";
    std::string left = leftIn(temp());
    EXPECT_EQ(left.find("_setup.dll"), std::string::npos) << "killed while expanding: " << left;
    EXPECT_EQ(setupLog(), Texts{}) << "a killed expansion ran Setup";
    printf("killed with %lld bytes of the library written: left \"%s\"\n", seen, left.c_str());
    clearTemp();

    std::string exiting = package("exiting_setup", "Exit.Qel");
    result = runUnderWine({WINE64, exiting}, wineEnvironment());
    EXPECT_EQ(result.status, 5) << result.errors;
    EXPECT_EQ(setupLog().size(), 1u);
    left = leftIn(temp());
    EXPECT_NE(left.find("/_setup.dll"), std::string::npos) << "exit(5) in Setup: " << left;
    printf("a Setup that called exit(5) left \"%s\"\n", left.c_str());
}

}  // namespace
