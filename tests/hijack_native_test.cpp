// Nobody else's library runs in the native stub's place, whatever another
// process of the same user does in the temporary directory while packages
// run, and two packages started together each run their own library.
//
// The attacker is a real process that, for as long as the runs go on,
// overwrites every _setup.dll it finds in the temporary directory and in
// the directories directly below it with its own library, renames its own
// copy over them, and renames those directories away, putting in their
// place a directory of the same name that holds its library.
//
// Another attacker renames the package while it starts and puts another
// package at its path.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/test_support.h"

namespace {

bool overwrite(const std::string& path, const Bytes& bytes)
{
    FILE* file = fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    return true;
}

// One pass of the attacker over `temp`. Each library of a run it managed
// to overwrite is counted with a byte in `hits`.
void attack(const std::string& temp, const Bytes& intruder, int pass, FILE* hits)
{
    overwrite(temp + "/_setup.dll", intruder);
    for (const std::string& name : directoryEntries(temp)) {
        std::string directory = temp + "/" + name, target = directory + "/_setup.dll";
        if (name.find("-moved") == std::string::npos && overwrite(target, intruder)) {
            fputc('h', hits);
            fflush(hits);
        }
        std::string copy = directory + "/.intruder";
        writeBytes(copy, intruder);
        rename(copy.c_str(), target.c_str());
        if (pass % 3 == 0 && name.find("-moved") == std::string::npos) {
            std::string moved = directory + "-moved" + std::to_string(pass);
            if (rename(directory.c_str(), moved.c_str()) == 0 && mkdir(directory.c_str(), 0700) == 0)
                writeBytes(target, intruder);
        }
    }
}

pid_t startAttacker(const std::string& temp, const Bytes& intruder, const std::string& hitsPath)
{
    pid_t child = fork();
    if (child == 0) {
        FILE* hits = fopen(hitsPath.c_str(), "wb");
        for (int pass = 0;; pass++)
            attack(temp, intruder, pass, hits);
    }
    return child;
}

struct HijackNative : ::testing::Test {
    ScratchDirectory scratch;
    std::string temp;
    void SetUp() override
    {
        temp = scratch.file("temp");
        mkdir(temp.c_str(), 0755);
    }
    int setupRuns() const { return (int)linesOf(readText(scratch.file("setup-calls.log"))).size(); }
};

// Every tenth run is of a package whose Setup waits a second, so that the
// attacker reaches a run's library even on a machine too loaded to give it
// time during the quick runs.
TEST_F(HijackNative, RacingAttackerNeverGetsItsLibraryRun)
{
    std::string quick = scratch.file("setup"), waiting = scratch.file("waiting");
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), quick, {"--name", "Setup1.Qel"});
    buildPackage(nativeStubPath(), nativeSamplePath("waiting_setup_a"), waiting, {"--name", "A.Qel"});
    std::string hitsPath = scratch.file("hits");
    pid_t attacker = startAttacker(temp, readBytes(nativeSamplePath("intruder_setup")), hitsPath);
    ASSERT_GT(attacker, 0);
    // It has started once it has made its tally.
    for (int i = 0; i < 600 && !fileExists(hitsPath); i++)
        usleep(100000);
    const int runs = 40;
    int clean = 0;
    for (int i = 0; i < runs; i++) {
        ProcessResult result = runProcess({i % 10 == 9 ? waiting : quick}, {"TMPDIR=" + temp});
        EXPECT_EQ(result.status, 0) << result.errors;
        clean += result.errors.empty();
    }
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << readText(scratch.file("intruder.log"));
    EXPECT_EQ(setupRuns(), clean) << "Setup ran exactly on the runs that showed no box";
    long long hits = fileSize(hitsPath);
    EXPECT_GT(hits, 0) << "the attacker never reached a run's library: the test proves nothing";
    printf("the attacker overwrote a run's library %lld times; the package's own Setup ran in %d of %d runs, "
           "the attacker's library in none\n", hits, setupRuns(), runs);
}

// LeakSanitizer cannot work under ptrace: the sanitized build's runs under
// strace leave leaks to the other tests.
const char LEAKS_UNCHECKED[] = "ASAN_OPTIONS=detect_leaks=0";

// Where strace holds a call: once it has been made, or before it is.
enum HoldPoint { AFTER_THE_CALL, BEFORE_THE_CALL };

// Runs `command` under strace (as `user` when that names a command to run
// it through), which holds `syscall`'s first call for three seconds at
// `point`, and calls `attack` with the held process's id as soon as strace
// has written that it holds it. What the program printed.
template <typename Attack>
ProcessResult runHeld(const std::vector<std::string>& command, const std::string& syscall, HoldPoint point,
                      const std::string& temp, const std::string& trace, Attack attack,
                      const std::vector<std::string>& user = {})
{
    unlink(trace.c_str());
    std::string delay = point == AFTER_THE_CALL ? ":delay_exit=3000000:when=1" : ":delay_enter=3000000:when=1";
    std::vector<std::string> traced = user;
    for (const std::string& word : {std::string("/usr/bin/strace"), std::string("-f"), std::string("-qq"),
                                    std::string("-o"), trace, std::string("-e"), "trace=" + syscall,
                                    std::string("-e"), "inject=" + syscall + delay})
        traced.push_back(word);
    traced.insert(traced.end(), command.begin(), command.end());
    ProcessResult result;
    std::thread run([&] { result = runProcess(traced, {"TMPDIR=" + temp, LEAKS_UNCHECKED}); });
    // Held after the call, the call's line ends "(DELAYED)"; held before,
    // its line stands unfinished. strace -f starts it with the process's id.
    std::string sign = point == AFTER_THE_CALL ? "(DELAYED)" : syscall + "(";
    std::string held;
    for (int i = 0; i < 600 && held.empty(); i++) {
        std::string text = readText(trace);
        size_t at = text.find(sign);
        if (at == std::string::npos) {
            usleep(20000);
            continue;
        }
        size_t line = text.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        held = text.substr(line, text.find(' ', line) - line);
    }
    EXPECT_FALSE(held.empty()) << "strace never held " << syscall;
    if (!held.empty())
        attack(held);
    run.join();
    return result;
}

// The program's first readlink is the query of its own path: while it is
// held, the program's file is renamed and `replacement` put at its path.
ProcessResult runSwapped(const std::string& program, const Bytes& replacement, const std::string& temp,
                         const std::string& trace)
{
    return runHeld({program}, "readlink", AFTER_THE_CALL, temp, trace, [&](const std::string&) {
        EXPECT_EQ(rename(program.c_str(), (program + "-moved").c_str()), 0);
        writeBytes(program, replacement);
        chmod(program.c_str(), 0755);
    });
}

// The stub reads the file it runs from, so its own library runs; the
// other package's never does. A reader that trusts its path, swapped the
// same way, reads the other file: the swap is real.
TEST_F(HijackNative, PackageSwappedAsItStartsIsNeverRead)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        MISSING_PIECE("strace is missing");
    std::string setup = scratch.file("setup"), other = scratch.file("other");
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), setup, {"--name", "Setup1.Qel"});
    buildPackage(nativeStubPath(), nativeSamplePath("intruder_setup"), other, {"--name", "Setup1.Qel"});
    ProcessResult result = runSwapped(setup, readBytes(other), temp, scratch.file("trace"));
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(readBytes(setup), readBytes(other)) << "the swap did not happen";
    EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << readText(scratch.file("intruder.log"));
    EXPECT_EQ(linesOf(readText(scratch.file("setup-calls.log"))),
              std::vector<std::string>{"Setup " + scratch.file("Setup1.Qel")});

    Bytes reader = readBytes(QEL_NAIVE_READER), otherReader = reader;
    reader.push_back('A');
    otherReader.push_back('B');
    std::string own = scratch.file("reader");
    writeBytes(own, reader);
    chmod(own.c_str(), 0755);
    ProcessResult naive = runSwapped(own, otherReader, temp, scratch.file("trace"));
    EXPECT_EQ(naive.status, 0) << naive.errors;
    EXPECT_EQ(naive.output.substr(0, 1), "B") << "the swap did not deceive a reader that trusts its path";
}

// While the stub copies the library into its sealed copy (held there by
// strace), the run's directory is renamed away and a link to
// another directory, which holds a _setup.dll of its own, put in its place.
// The stub removes its file through the directory it made, never through
// the link: the other _setup.dll stays. A remover that goes by the path,
// after the same swap, deletes it.
TEST_F(HijackNative, RunDirectorySwappedForALinkRemovesNothingElse)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        MISSING_PIECE("strace is missing");
    std::string setup = scratch.file("setup"), victim = scratch.file("victim");
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), setup, {"--name", "Setup1.Qel"});
    mkdir(victim.c_str(), 0700);
    // Swaps the one run directory in the temporary directory for a link to
    // the victim, which is given a _setup.dll; returns the directory's name.
    auto swap = [&]() -> std::string {
        std::vector<std::string> runs = directoryEntries(temp);
        if (runs.size() != 1)
            return "";
        std::string run = temp + "/" + runs[0];
        writeBytes(victim + "/_setup.dll", {1, 2, 3});
        if (rename(run.c_str(), (run + "-moved").c_str()) != 0 || symlink(victim.c_str(), run.c_str()) != 0)
            return "";
        return runs[0];
    };

    std::string swapped;
    ProcessResult result = runHeld({setup}, "sendfile", AFTER_THE_CALL, temp, scratch.file("trace"),
                                   [&](const std::string&) { swapped = swap(); });
    ASSERT_FALSE(swapped.empty()) << "the run's directory was not there to swap";
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_TRUE(fileExists(victim + "/_setup.dll")) << "the stub removed a file through the link";
    EXPECT_EQ(directoryEntries(temp + "/" + swapped + "-moved"), std::vector<std::string>{})
        << "the stub's own file was left";
    EXPECT_EQ(linesOf(readText(scratch.file("setup-calls.log"))),
              std::vector<std::string>{"Setup " + scratch.file("Setup1.Qel")});

    // The same swap against removal by path.
    unlink((temp + "/" + swapped).c_str());
    rmdir((temp + "/" + swapped + "-moved").c_str());
    mkdir((temp + "/qelnaive1").c_str(), 0700);
    writeBytes(temp + "/qelnaive1/_setup.dll", {4});
    ASSERT_EQ(swap(), "qelnaive1");
    remove((temp + "/qelnaive1/_setup.dll").c_str());
    EXPECT_FALSE(fileExists(victim + "/_setup.dll")) << "removal by path did not follow the link: the test proves nothing";
}

// Another program of the same user opens, through /proc/PID/fd, the memory
// file the library is written into, just before it is sealed (the stub held
// there by strace), and puts the intruder's library in it. The stub is not
// dumpable while it writes the file, so the open is refused and its own
// library runs. A writer of a sealed memory file that stays dumpable,
// attacked the same way, seals the intruder's bytes: the attack is real.
// (Run as root, the runs and the attacker are an ordinary user's, for root
// passes every such check.)
TEST_F(HijackNative, MemoryFileIsOutOfReachWhileItIsWritten)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        MISSING_PIECE("strace is missing");
    std::vector<std::string> user;
    if (getuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            MISSING_PIECE("setpriv is missing");
        user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    chmod(scratch.path.c_str(), 0777);
    chmod(temp.c_str(), 0777);
    std::string setup = scratch.file("setup"), intruder = scratch.file("intruder.so");
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), setup, {"--name", "Setup1.Qel"});
    writeBytes(intruder, readBytes(nativeSamplePath("intruder_setup")));
    chmod(intruder.c_str(), 0644);
    std::string attacker = std::string(QEL_SOURCE_DIR) + "/tests/native/memfd_attacker.py";
    std::string told;
    auto attack = [&](const std::string& pid) {
        std::vector<std::string> command = user;
        for (const std::string& word : {std::string("/usr/bin/python3"), attacker, pid, intruder})
            command.push_back(word);
        ProcessResult attacked = runProcess(command);
        EXPECT_EQ(attacked.status, 0) << attacked.errors;
        told = attacked.output;
    };

    // The first fcntl of the stub, as of the naive writer, is the sealing.
    ProcessResult result = runHeld({setup}, "fcntl", BEFORE_THE_CALL, temp, scratch.file("trace"), attack, user);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(told.rfind("refused: ", 0), 0u) << "the attacker: " << told;
    EXPECT_EQ(told.find("wrote"), std::string::npos) << told;
    EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << readText(scratch.file("intruder.log"));
    EXPECT_EQ(linesOf(readText(scratch.file("setup-calls.log"))),
              std::vector<std::string>{"Setup " + scratch.file("Setup1.Qel")});

    std::string own = scratch.file("own.bin");
    writeBytes(own, Bytes{'o', 'w', 'n'});
    chmod(own.c_str(), 0644);
    ProcessResult naive =
        runHeld({QEL_NAIVE_MEMFD_WRITER, own}, "fcntl", BEFORE_THE_CALL, temp, scratch.file("trace"), attack, user);
    EXPECT_EQ(naive.status, 0) << naive.errors;
    EXPECT_EQ(told.rfind("wrote", 0), 0u) << "the attacker could not reach a dumpable writer's file: the test proves nothing";
    EXPECT_EQ(Bytes(naive.output.begin(), naive.output.end()), readBytes(intruder));
}

// Two packages whose Setup waits a second, started together: both run, each
// its own library, and nothing is left.
TEST_F(HijackNative, OverlappingRunsEachRunTheirOwnLibrary)
{
    std::string first = scratch.file("first"), second = scratch.file("second");
    buildPackage(nativeStubPath(), nativeSamplePath("waiting_setup_a"), first, {"--name", "A.Qel"});
    buildPackage(nativeStubPath(), nativeSamplePath("waiting_setup_b"), second, {"--name", "B.Qel"});
    pid_t children[2];
    const std::string* packages[2] = {&first, &second};
    for (int i = 0; i < 2; i++) {
        children[i] = fork();
        if (children[i] == 0) {
            setenv("TMPDIR", temp.c_str(), 1);
            execl(packages[i]->c_str(), packages[i]->c_str(), (char*)nullptr);
            _exit(127);
        }
    }
    for (pid_t child : children) {
        int status = -1;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = linesOf(readText(scratch.file("setup-calls.log")));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Setup a " + scratch.file("A.Qel"), "Setup b " + scratch.file("B.Qel")}));
    EXPECT_EQ(directoryEntries(temp), std::vector<std::string>{});
}

} // namespace
