// Nobody else's library runs in the native stub's place, whatever another
// process of the same user does in the temporary directory while packages
// run, and two packages started together each run their own library.
//
// The attacker is a real process that, for as long as the runs go on,
// overwrites every _setup.dll it finds in the temporary directory and in
// the directories directly below it with its own library, renames its own
// copy over them, and renames those directories away, putting in their
// place a directory of the same name that holds its library.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
