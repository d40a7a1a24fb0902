// Extraction on real files through the recording platform: the library
// lands in a directory of its own in the temporary directory, the hand-over
// path takes the stored name, each failure reports its own text and leaves
// nothing open or behind, and no buffer is overrun by a path or a name that
// does not fit.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bootstrap/error_reporting.h"
#include "package/payload_extraction.h"
#include "platform/library_file.h"
#include "platform/recording_platform.h"
#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Texts;

int openDescriptors()
{
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (readdir(directory))
        count++;
    closedir(directory);
    return count;
}

struct Extraction : ::testing::Test {
    ScratchDirectory scratch;
    std::string packagePath;
    std::string tempDirectory;
    Bytes library = randomBytes(30000, 21, 16);
    int descriptorsBefore = 0;

    void SetUp() override
    {
        resetRecording();
        lastMessage[0] = 0;
        packagePath = scratch.file("setup.exe");
        tempDirectory = scratch.file("temp") + "/";
        mkdir(tempDirectory.c_str(), 0755);
        recordingAnswers.modulePath = packagePath;
        recordingAnswers.tempPath = tempDirectory;
        descriptorsBefore = openDescriptors();
    }
    void writePackage(const char* name) { writeBytes(packagePath, packageBytes(randomBytes(1000, 2), library, name)); }
    void TearDown() override { removeLibraryFile(); }
    std::string libraryFile() const { return libraryPath; }
    // After a sound extraction only the held library (its sealed copy) and
    // the two directories it is removed through stay open.
    int extract()
    {
        int result = extractPayload();
        EXPECT_EQ(openDescriptors(), descriptorsBefore + 3 * (result == 1)) << "a stream was left open";
        if (result == 0) {
            EXPECT_EQ(directoryEntries(tempDirectory), std::vector<std::string>{}) << "left behind";
        }
        return result;
    }
    bool touchedTemp() const
    {
        for (const std::string& operation : recordedOperations())
            if (operation == "temp path")
                return true;
        return false;
    }
};

TEST_F(Extraction, SoundPackageWritesTheLibraryAndNamesTheStoredFile)
{
    writePackage("Setup1.Qel");
    EXPECT_EQ(extract(), 1);
    EXPECT_STREQ(handOverPath, scratch.file("Setup1.Qel").c_str());
    std::vector<std::string> made = directoryEntries(tempDirectory);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].compare(0, 3, "qel"), 0) << made[0];
    EXPECT_EQ(libraryFile(), tempDirectory + made[0] + "/_setup.dll");
    struct stat status;
    ASSERT_EQ(stat((tempDirectory + made[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u) << "the run's directory is private";
    EXPECT_EQ(readBytes(libraryFile()), library);
    EXPECT_TRUE(recordedBoxes().empty());
}

TEST_F(Extraction, NoStoredNameHandsOverTheExecutablesPath)
{
    writePackage(nullptr);
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(std::string(handOverPath), packagePath);
}

TEST_F(Extraction, EmptyStoredNameHandsOverTheDirectory)
{
    writePackage("");
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(std::string(handOverPath), scratch.path + "/");
}

TEST_F(Extraction, PathWithoutSeparatorIsKeptWhole)
{
    writePackage("Setup1.Qel");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(scratch.path.c_str()), 0);
    recordingAnswers.modulePath = "setup.exe";
    int result = extract();
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(handOverPath, "setup.exe");
}

TEST_F(Extraction, ShorterNameLeavesTheRestOfTheOldNameBehindItsZero)
{
    writePackage("a");
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(std::string(handOverPath), scratch.file("a"));
}

TEST_F(Extraction, PayloadEndAndReservedPlayNoPart)
{
    writePackage("Setup1.Qel");
    editTrailer(packagePath, {-1, 0xFFFFFFFF, 0x12345678, -1});
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(readBytes(libraryFile()), library);
}

TEST_F(Extraction, PayloadOffsetPastTheEndGivesAnEmptyLibrary)
{
    writePackage("Setup1.Qel");
    editTrailer(packagePath, {1 << 30, -1, -1, -1});
    EXPECT_EQ(extract(), 1);
    EXPECT_TRUE(fileExists(libraryFile()));
    EXPECT_EQ(fileSize(libraryFile()), 0);
}

// What an earlier run, or anyone else, left under the library's name in the
// temporary directory is neither used nor touched.
TEST_F(Extraction, NamesLeftInTheTemporaryDirectoryAreLeftAlone)
{
    writePackage("Setup1.Qel");
    std::string old = tempDirectory + "_setup.dll";
    for (int kind = 0; kind < 2; kind++) {
        if (kind == 0)
            writeBytes(old, Bytes(100000, 0xCC));
        else
            mkdir(old.c_str(), 0755);
        EXPECT_EQ(extractPayload(), 1);
        EXPECT_EQ(readBytes(libraryFile()), library);
        EXPECT_NE(libraryFile(), old);
        removeLibraryFile();
        EXPECT_EQ(directoryEntries(tempDirectory), std::vector<std::string>{"_setup.dll"});
        if (kind == 0)
            EXPECT_EQ(readBytes(old), Bytes(100000, 0xCC));
        else
            EXPECT_EQ(rmdir(old.c_str()), 0);
        unlink(old.c_str());
    }
}

struct FailureCase {
    const char* name;
    const char* message;
};

TEST_F(Extraction, WrongSignatureTouchesNoTemporaryFile)
{
    writePackage("Setup1.Qel");
    Bytes bytes = readBytes(packagePath);
    bytes.back() = 'P';
    writeBytes(packagePath, bytes);
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Setup.exe is damaged."});
    EXPECT_FALSE(touchedTemp());
    EXPECT_FALSE(fileExists(libraryFile()));
}

TEST_F(Extraction, MissingPackageCannotBeOpened)
{
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Cannot open setup.exe"});
}

TEST_F(Extraction, TemporaryDirectoryThatCannotBeWrittenIsReported)
{
    writePackage("Setup1.Qel");
    for (const char* temp : {"/missing/", "/proc/"}) {
        resetRecording();
        recordingAnswers.modulePath = packagePath;
        recordingAnswers.tempPath = temp;
        EXPECT_EQ(extract(), 0) << temp;
        EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Cannot create _setup.dll"}) << temp;
    }
}

// Where a path or the name does not fit, or the file ends inside the name.

TEST_F(Extraction, ExecutablePathThatDoesNotFitCannotBeOpened)
{
    writePackage("Setup1.Qel");
    recordingAnswers.modulePath = "/" + std::string(300, 'p');
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Cannot open setup.exe"});
}

TEST_F(Extraction, NameRunningToTheEndOfTheFileIsDamage)
{
    writePackage("Setup1.Qel");
    long long size = fileSize(packagePath);
    editTrailer(packagePath, {-1, -1, -1, size - 1});   // the signature's last byte, then the end
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Setup.exe is damaged."});
    EXPECT_FALSE(touchedTemp());
}

TEST_F(Extraction, NameTooLongForTheHandOverPathIsDamage)
{
    std::string name(300, 'n');
    writePackage(name.c_str());
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Setup.exe is damaged."});
    EXPECT_LT(strlen(handOverPath), (size_t)PATH_BUFFER_SIZE);
}

TEST_F(Extraction, NameThatJustFillsTheHandOverPathFits)
{
    std::string name(PATH_BUFFER_SIZE - 1 - (scratch.path.size() + 1), 'n');
    writePackage(name.c_str());
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(strlen(handOverPath), (size_t)PATH_BUFFER_SIZE - 1);
}

// A real temporary directory whose path, closing separator included, has
// `length` characters: components of at most 100 characters below `base`.
std::string longDirectory(const std::string& base, size_t length)
{
    std::string path = base;
    size_t needed = length - 1 - base.size();   // characters to add, each component with its "/"
    while (needed > 0) {
        size_t take = needed <= 101 ? needed : (needed - 101 >= 2 ? 101 : 99);
        path += "/" + std::string(take - 1, 'd');
        mkdir(path.c_str(), 0755);
        needed -= take;
    }
    return path + "/";
}

// The run's directory (9 characters) and "/_setup.dll" follow the
// temporary directory, so it may hold 235 characters with its separator.
TEST_F(Extraction, TemporaryDirectoryOf235CharactersFits)
{
    writePackage("Setup1.Qel");
    recordingAnswers.tempPath = longDirectory(scratch.path, 235);
    ASSERT_EQ(recordingAnswers.tempPath.size(), 235u);
    EXPECT_EQ(extract(), 1);
    EXPECT_EQ(strlen(libraryPath), 255u);
}

TEST_F(Extraction, TemporaryDirectoryLongerThan235CharactersCannotHoldTheLibrary)
{
    writePackage("Setup1.Qel");
    recordingAnswers.tempPath = longDirectory(scratch.path, 236);
    ASSERT_EQ(recordingAnswers.tempPath.size(), 236u);
    EXPECT_EQ(extract(), 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Cannot create _setup.dll"});
}

// A disk that fills up: writes past a file-size limit fail with EFBIG. The
// part written never had a name (or, where the file system has no unnamed
// files, it is deleted), and the run's directory goes.
TEST_F(Extraction, FailedWritesAreAFailureAndLeaveNoFile)
{
    writePackage("Setup1.Qel");
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 10000;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = extract();
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recordedBoxes(), std::vector<std::string>{"Cannot create _setup.dll"});
    Texts operations = recordedOperations();
    ASSERT_GE(operations.size(), 1u);
    EXPECT_EQ(operations.back(), "remove directory");
}

} // namespace
