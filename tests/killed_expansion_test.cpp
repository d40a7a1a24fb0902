// A POSIX run killed while it expands leaves no part of its library: the
// library is written as a file without a name, which the system drops
// with the process; it is named _setup.dll only once whole and checked.
//
// The package expands to 200 MB; the run is killed (SIGKILL) once more
// than 40 MB of it have been written, as seen through the process's own
// descriptors, so there is something to lose.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// The size of the largest file the process `pid` holds open in `directory`
// (an unnamed one included), or 0.
long long largestOpenFileIn(pid_t pid, const std::string& directory)
{
    long long largest = 0;
    std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& name : directoryEntries(descriptors)) {
        char target[4096];
        ssize_t length = readlink((descriptors + "/" + name).c_str(), target, sizeof(target) - 1);
        struct stat about;
        if (length <= 0 || stat((descriptors + "/" + name).c_str(), &about) != 0)
            continue;
        if (std::string(target, (size_t)length).compare(0, directory.size(), directory) == 0)
            largest = std::max(largest, (long long)about.st_size);
    }
    return largest;
}

TEST(KilledExpansion, LeavesNoPartOfTheLibrary)
{
    ScratchDirectory scratch;
    std::string temp = scratch.file("temp"), big = scratch.file("big.so"), package = scratch.file("setup");
    mkdir(temp.c_str(), 0755);
    Bytes library = readBytes(nativeSamplePath("recording_setup"));
    library.resize(library.size() + (200 << 20));
    writeBytes(big, library);
    buildPackage(nativeStubPath(), big, package, {"--name", "Big.Qel", "--codec", "lzss"});

    pid_t child = fork();
    if (child == 0) {
        setenv("TMPDIR", temp.c_str(), 1);
        execl(package.c_str(), package.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    long long seen = 0;
    for (int t = 0; t < 5000 && seen < (40 << 20); t++) {
        seen = largestOpenFileIn(child, temp);
        if (seen < (40 << 20))
            usleep(1000);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was killed";
    EXPECT_GE(seen, 40 << 20) << "the expansion was never seen";
    for (const std::string& name : directoryEntries(temp))
        EXPECT_EQ(directoryEntries(temp + "/" + name), std::vector<std::string>{}) << "left in " << name;
    EXPECT_FALSE(fileExists(scratch.file("setup-calls.log"))) << "a killed expansion ran Setup";
    printf("killed with %lld bytes of the library written; left: %zu empty directories\n", seen,
           directoryEntries(temp).size());
}

}  // namespace
