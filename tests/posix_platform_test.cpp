// The POSIX platform layer against the real system: the executable's path
// from /proc, the temporary directory rules, real dlopen of a library with
// and without Setup, and of a file that is no library.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

TEST(PosixPlatform, ModuleFileNameIsThisExecutable)
{
    char buffer[PATH_BUFFER_SIZE];
    unsigned length = getModuleFileName(nullptr, buffer, sizeof(buffer));
    char expected[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept back and the zero is written by hand
    // at the returned length.
    ssize_t expectedLength = readlink("/proc/self/exe", expected, sizeof(expected) - 1);
    ASSERT_GT(expectedLength, 0);
    expected[expectedLength] = 0;
    // The comparison runs only when the real path is shorter than the buffer. A longer path takes
    // the truncating path shown in the next test.
    if ((size_t)expectedLength < sizeof(buffer)) {
        EXPECT_EQ(length, (unsigned)expectedLength);
        EXPECT_STREQ(buffer, expected);
    }
}

// An 8-byte buffer cannot hold the executable's path. The call then returns the buffer's size, 8,
// instead of a length, and writes only 7 characters and a zero. The 'x' fill proves that the zero
// at index 7 was written by the call and not left over from before.
TEST(PosixPlatform, ModuleFileNameThatDoesNotFitStaysTerminated)
{
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    unsigned length = getModuleFileName(nullptr, buffer, sizeof(buffer));
    EXPECT_EQ(length, 8u);   // the buffer's size: it did not fit
    EXPECT_EQ(buffer[7], 0);
    EXPECT_EQ(strlen(buffer), 7u);
}

// expected is the whole text getTempPath must give, closing slash included. A null tmpdir means
// the variable is removed.
struct TempCase {
    const char* tmpdir;   // null: unset
    const char* expected;
};

class TemporaryDirectory : public ::testing::TestWithParam<TempCase> {};

TEST_P(TemporaryDirectory, FollowsTmpdirWhenAbsolute)
{
    // The value is copied into keep because setenv and unsetenv may invalidate the pointer getenv
    // returned. The variable is then restored or removed, so later tests see the environment as it
    // was.
    const char* saved = getenv("TMPDIR");
    std::string keep = saved ? saved : "";
    if (GetParam().tmpdir)
        setenv("TMPDIR", GetParam().tmpdir, 1);
    else
        unsetenv("TMPDIR");
    char buffer[PATH_BUFFER_SIZE];
    unsigned length = getTempPath(sizeof(buffer), buffer);
    EXPECT_STREQ(buffer, GetParam().expected);
    EXPECT_EQ(length, strlen(GetParam().expected));
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

// An unset, empty or relative TMPDIR falls back to /tmp/. An absolute one gets exactly one closing
// slash: "/var/scratch" and "/var/scratch/" both give "/var/scratch/".
INSTANTIATE_TEST_SUITE_P(Cases, TemporaryDirectory, ::testing::Values(
    TempCase{nullptr, "/tmp/"},
    TempCase{"/var/scratch", "/var/scratch/"},
    TempCase{"/var/scratch/", "/var/scratch/"},
    TempCase{"relative/dir", "/tmp/"},
    TempCase{"", "/tmp/"}));

// When the path does not fit, the buffer is left empty and the result counts the terminator too.
// Here that is 1 + 300 = 301 characters, plus the slash and the zero, so 303. A successful call
// returns the length without the zero.
TEST(PosixPlatform, TemporaryDirectoryTooLongReportsTheSizeNeeded)
{
    std::string longPath = "/" + std::string(300, 'd');
    setenv("TMPDIR", longPath.c_str(), 1);
    char buffer[PATH_BUFFER_SIZE];
    unsigned needed = getTempPath(sizeof(buffer), buffer);
    unsetenv("TMPDIR");
    EXPECT_EQ(needed, 303u);   // 301 characters, the closing slash and the zero
    EXPECT_EQ(buffer[0], 0);
}

TEST(PosixPlatform, LoadsARealLibraryAndFindsSetup)
{
    ModuleHandle library = loadLibrary(nativeSamplePath("recording_setup").c_str());
    ASSERT_NE(library, nullptr);
    SetupEntry entry = findEntry(library, "Setup");
    ASSERT_NE(entry, nullptr);
    ScratchDirectory scratch;
    std::string handOver = scratch.file("Setup1.Qel");
    // &handOver[0] hands Setup a writable char pointer into the string. The expected log line is
    // read from the scratch directory that also holds the hand-over path.
    entry(&handOver[0]);
    freeLibrary(library);
    Bytes log = readBytes(scratch.file("setup-calls.log"));
    EXPECT_EQ(std::string(log.begin(), log.end()), "Setup " + handOver + "\n");
}

// Loading succeeds for a library without the symbol; only findEntry reports the absence, by
// returning null.
TEST(PosixPlatform, LibraryWithoutSetupHasNoEntry)
{
    ModuleHandle library = loadLibrary(nativeSamplePath("no_entry_setup").c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(findEntry(library, "Setup"), nullptr);
    freeLibrary(library);
}

// Random bytes and an empty file both make loadLibrary return null rather than a handle.
TEST(PosixPlatform, FileThatIsNoLibraryDoesNotLoad)
{
    ScratchDirectory scratch;
    writeBytes(scratch.file("garbage.so"), randomBytes(5000, 4));
    EXPECT_EQ(loadLibrary(scratch.file("garbage.so").c_str()), nullptr);
    writeBytes(scratch.file("empty.so"), {});
    EXPECT_EQ(loadLibrary(scratch.file("empty.so").c_str()), nullptr);
}

// Removal goes through the directory's descriptor: the directory removed
// from is the one opened, even after its path names another.
TEST(PosixPlatform, RemovalFollowsTheOpenDirectoryNotItsPath)
{
    ScratchDirectory scratch;
    mkdir(scratch.file("run").c_str(), 0700);
    writeBytes(scratch.file("run/f"), {1});
    mkdir(scratch.file("run/d").c_str(), 0700);
    int directory = open(scratch.file("run").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    // After the rename the descriptor still refers to the directory now called moved. A fresh run
    // directory with the same entries then takes the old path.
    ASSERT_EQ(rename(scratch.file("run").c_str(), scratch.file("moved").c_str()), 0);
    mkdir(scratch.file("run").c_str(), 0700);
    writeBytes(scratch.file("run/f"), {2});
    mkdir(scratch.file("run/d").c_str(), 0700);
    // The third argument names the new run's entries, yet those survive. The descriptor's
    // directory, now moved, is emptied, which shows the path is not what is removed.
    deleteFileAt(directory, "f", scratch.file("run/f").c_str());
    removeDirectoryAt(directory, "d", scratch.file("run/d").c_str());
    close(directory);
    EXPECT_EQ(directoryEntries(scratch.file("moved")), std::vector<std::string>{});
    EXPECT_EQ(directoryEntries(scratch.file("run")), (std::vector<std::string>{"d", "f"}));
}

// copyString writes from the buffer's start, so nothing of the longer old text is visible past the
// new zero. appendString adds at the current end and does not merge separators, which gives the
// double slash.
TEST(PosixPlatform, StringsCopyAndAppendInPlace)
{
    char buffer[32] = "old text that is long";
    copyString(buffer, "/tmp/");
    appendString(buffer, "/_setup.dll");
    EXPECT_STREQ(buffer, "/tmp//_setup.dll");
}

} // namespace
