// The POSIX stub run as a real process on every road, with a private
// temporary directory: what Setup received, the boxes on standard error
// (one "Setup: TEXT" line each), what is left on disk, and the exit status.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string.h>

#include "encode/bit_writer.h"
#include "package/package_format.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Lines;


Lines boxes(std::initializer_list<const char*> texts)
{
    Lines lines;
    for (const char* text : texts)
        lines.push_back(std::string("Setup: ") + text);
    return lines;
}

// With QEL_VALGRIND set, every run of the stub goes through valgrind's
// memcheck, which turns any invalid access or leak into exit status 99.
std::vector<std::string> stubCommand(const std::string& package, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command;
    if (getenv("QEL_VALGRIND"))
        command = {"/usr/bin/valgrind", "--quiet", "--error-exitcode=99", "--leak-check=full",
                   "--errors-for-leak-kinds=definite,indirect,possible",
                   "--show-leak-kinds=definite,indirect,possible"};
    command.push_back(package);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

struct NativeStub : ::testing::Test, PackageScratch {
    void build(const char* sample, const std::vector<std::string>& extra = {"--name", "Setup1.Qel"})
    {
        buildPackage(nativeStubPath(), nativeSamplePath(sample), package, extra);
    }
    ProcessResult run(const std::vector<std::string>& arguments = {}, const std::string& tmpdir = "")
    {
        return runProcess(stubCommand(package, arguments), {"TMPDIR=" + (tmpdir.empty() ? temp : tmpdir)});
    }
    std::string setupLog() const { return readText(scratch.file("setup-calls.log")); }
    bool tempEmpty() const { return directoryEntries(temp).empty(); }
};

TEST_F(NativeStub, SoundPackageHandsOverOnceAndLeavesNothing)
{
    build("recording_setup");
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(setupLog(), "Setup " + scratch.file("Setup1.Qel") + "\n");
    EXPECT_TRUE(tempEmpty());
}

TEST_F(NativeStub, SampleLibraryPrintsWhatItReceived)
{
    build("sample_setup");
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "Setup received: " + scratch.file("Setup1.Qel") + "\n");
}

TEST_F(NativeStub, AnyCommandLineGivesTheSameRun)
{
    build("recording_setup");
    EXPECT_EQ(run({"/S", "--help", "-x", "extra words"}).status, 0);
    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(setupLog(), "Setup " + scratch.file("Setup1.Qel") + "\nSetup " + scratch.file("Setup1.Qel") + "\n");
}

TEST_F(NativeStub, NoStoredNameHandsOverThePackagesOwnPath)
{
    build("recording_setup", {});
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(setupLog(), "Setup " + package + "\n");
}

TEST_F(NativeStub, ZeroByteAtTheNameHandsOverTheDirectory)
{
    build("recording_setup", {"--name", ""});
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(setupLog(), "Setup " + scratch.path + "/\n");
}

// Whatever stands under the library's name in the temporary directory (an
// old library, a directory, a hard or symbolic link to someone's file) is
// left as it was, and the run goes on in a directory of its own.
TEST_F(NativeStub, PlantedNamesInTheTemporaryDirectoryAreLeftAlone)
{
    build("recording_setup");
    std::string planted = temp + "/_setup.dll", victim = scratch.file("victim");
    const Bytes victimBytes(300000, 0x90);
    for (const char* kind : {"file", "directory", "hard link", "symbolic link"}) {
        writeBytes(victim, victimBytes);
        std::string what = kind;
        ASSERT_TRUE(plantName(what, planted, victim, victimBytes)) << kind;
        unlink(scratch.file("setup-calls.log").c_str());
        ProcessResult result = run();
        EXPECT_EQ(result.status, 0) << kind;
        EXPECT_EQ(result.errors, "") << kind;
        EXPECT_EQ(setupLog(), "Setup " + scratch.file("Setup1.Qel") + "\n") << kind;
        EXPECT_EQ(readBytes(victim), victimBytes) << kind;
        EXPECT_EQ(directoryEntries(temp), Lines{"_setup.dll"}) << kind;
        if (what == "directory")
            EXPECT_EQ(rmdir(planted.c_str()), 0);
        else
            EXPECT_EQ(unlink(planted.c_str()), 0);
    }
}

TEST_F(NativeStub, WrongSignatureShowsThreeBoxesAndCreatesNothing)
{
    build("recording_setup");
    Bytes bytes = readBytes(package);
    bytes[bytes.size() - 8] = 'q';
    write(bytes);
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.errors), boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
    EXPECT_TRUE(tempEmpty());
    EXPECT_EQ(setupLog(), "");
}

TEST_F(NativeStub, ByteAfterTheTrailerMakesItNoPackage)
{
    build("recording_setup");
    Bytes bytes = readBytes(package);
    bytes.push_back(0);
    write(bytes);
    EXPECT_EQ(linesOf(run().errors), boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
}

TEST_F(NativeStub, LibraryThatCannotBeLoadedIsDeleted)
{
    ScratchDirectory inputs;
    writeBytes(inputs.file("garbage"), randomBytes(4000, 8));
    buildPackage(nativeStubPath(), inputs.file("garbage"), package, {"--name", "Setup1.Qel", "--force"});
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.errors), boxes({"Cannot load secondary setup.", "Cannot load secondary setup."}));
    EXPECT_TRUE(tempEmpty());
}

// Without an integrity record (as packages were written before it) the
// empty library is loaded and fails; with one, it is not the library the
// record describes, and the package is damaged.
TEST_F(NativeStub, PayloadOffsetPastTheEndGivesAnEmptyLibraryThatCannotLoad)
{
    write(packageBytes(readBytes(nativeStubPath()), readBytes(nativeSamplePath("recording_setup")), "Setup1.Qel"));
    editTrailer(package, {100000000, -1, -1, -1});
    chmod(package.c_str(), 0755);
    EXPECT_EQ(linesOf(run().errors), boxes({"Cannot load secondary setup.", "Cannot load secondary setup."}));
    EXPECT_TRUE(tempEmpty());

    build("recording_setup");
    editTrailer(package, {100000000, -1, -1, -1});
    chmod(package.c_str(), 0755);
    EXPECT_EQ(linesOf(run().errors),
              boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
    EXPECT_TRUE(tempEmpty());
}

TEST_F(NativeStub, LibraryWithoutSetupIsUnloadedAndDeleted)
{
    build("no_entry_setup", {"--name", "Setup1.Qel", "--force"});
    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.errors), boxes({"Setup.exe is damaged. (2)", "Setup.exe is damaged. (2)"}));
    EXPECT_TRUE(tempEmpty());
}

// A full disk, with ENOSPC injected by strace (which then stays out of the
// way): no room for the library in memory as it is expanded (its first
// block's write), or on the disk as it is copied into _setup.dll.
TEST_F(NativeStub, FullDiskIsAFailureAndLeavesNoTruncatedLibrary)
{
    build("recording_setup");
    for (const char* call : {"write", "sendfile"}) {
        ProcessResult result = runProcess({"/usr/bin/strace", "-o", "/dev/null", "-e", std::string("trace=") + call,
                                           "-e", std::string("inject=") + call + ":error=ENOSPC:when=1", package},
                                          {"TMPDIR=" + temp, "ASAN_OPTIONS=detect_leaks=0"});   // no leak check under ptrace
        EXPECT_EQ(result.status, 0) << call;
        EXPECT_EQ(linesOf(result.errors),
                  boxes({"Cannot create _setup.dll", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}))
            << call;
        EXPECT_TRUE(tempEmpty()) << call;
        EXPECT_EQ(setupLog(), "") << call;
    }
}

TEST_F(NativeStub, TemporaryDirectoryTooLongForTheLibraryName)
{
    build("recording_setup");
    std::string directory = scratch.path;   // real, so that valgrind can use it too
    while (directory.size() < 250) {
        directory += "/" + std::string(60, 't');
        mkdir(directory.c_str(), 0755);
    }
    ProcessResult result = run({}, directory);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.errors), boxes({"Cannot create _setup.dll", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
}

TEST_F(NativeStub, NameWithoutItsZeroByteIsDamage)
{
    build("recording_setup");
    long long size = fileSize(package);
    editTrailer(package, {-1, -1, -1, size - 3});   // "up" and then the end of the file
    chmod(package.c_str(), 0755);
    EXPECT_EQ(linesOf(run().errors), boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
    EXPECT_TRUE(tempEmpty());
}

TEST_F(NativeStub, TruncatedPackageIsNoPackage)
{
    build("recording_setup");
    Bytes bytes = readBytes(package);
    bytes.resize(bytes.size() - 10);
    write(bytes);
    EXPECT_EQ(linesOf(run().errors), boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
    EXPECT_TRUE(tempEmpty());
}

TEST_F(NativeStub, MissingTemporaryDirectoryCannotHoldTheLibrary)
{
    if (getenv("QEL_VALGRIND"))
        GTEST_SKIP() << "valgrind itself needs the temporary directory";
    build("recording_setup");
    ProcessResult result = run({}, scratch.file("no-such-directory"));
    EXPECT_EQ(linesOf(result.errors), boxes({"Cannot create _setup.dll", "Setup.exe is damaged. (1)", "Setup.exe is damaged. (1)"}));
}

TEST_F(NativeStub, StreamWithoutEndMarkerDecodesThePackagesTailOntoTheLibrary)
{
    // Literal tokens only and no end marker: the expander runs on into the
    // name, the fill and the trailer. An ELF library with bytes appended
    // still loads, so Setup runs; qelpack verify reports the missing marker.
    Bytes library = readBytes(nativeSamplePath("recording_setup"));
    FILE* stream = tmpfile();
    BitWriter writer;
    openBitWriter(&writer, stream);
    for (unsigned char value : library)
        writeBits(&writer, 0x100 | value, 9);
    flushBitWriter(&writer);
    rewind(stream);
    Bytes tokens = readRest(stream);
    fclose(stream);
    Bytes bytes = readBytes(nativeStubPath());
    PackageTrailer trailer = {};
    trailer.payloadOffset = (uint32_t)bytes.size();
    bytes.insert(bytes.end(), tokens.begin(), tokens.end());
    trailer.payloadEnd = trailer.nameOffset = (uint32_t)bytes.size();
    for (char c : std::string("Setup1.Qel"))
        bytes.push_back((unsigned char)c);
    bytes.push_back(0);
    memcpy(trailer.signature, "QelSetup", 8);
    unsigned char encoded[TRAILER_SIZE];
    encodeTrailer(&trailer, encoded);
    bytes.insert(bytes.end(), encoded, encoded + TRAILER_SIZE);
    write(bytes);

    ProcessResult result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(setupLog(), "Setup " + scratch.file("Setup1.Qel") + "\n");
    ProcessResult verified = runProcess({qelpackPath(), "verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("end marker"), std::string::npos) << verified.output;
}

// Setup's result becomes the exit status when the package asks for it
// (--exit-status setup); natively the status is that value modulo 256.
// Each road on which Setup never ran has its own status then. Without the
// option, and with --exit-status zero, every road exits 0.
TEST_F(NativeStub, ExitStatusIsSetupsWhenThePackageAsksForIt)
{
    ScratchDirectory inputs;
    writeBytes(inputs.file("garbage"), randomBytes(4000, 8));
    struct Case {
        const char* what;
        std::string library;
        std::vector<std::string> options;
        const char* setupStatus;
        int expected;
    } cases[] = {
        {"Setup returns 0", nativeSamplePath("status_setup"), {"--exit-status", "setup"}, "0", 0},
        {"Setup returns 3010", nativeSamplePath("status_setup"), {"--exit-status", "setup"}, "3010", 3010 % 256},
        {"Setup returns 1603", nativeSamplePath("status_setup"), {"--exit-status", "setup"}, "1603", 1603 % 256},
        {"no Setup", nativeSamplePath("no_entry_setup"), {"--exit-status", "setup", "--force"}, "0", 127},
        {"not a library", inputs.file("garbage"), {"--exit-status", "setup", "--force"}, "0", 1157 % 256},
        {"without the option", nativeSamplePath("status_setup"), {}, "1603", 0},
        {"with --exit-status zero", nativeSamplePath("status_setup"), {"--exit-status", "zero"}, "1603", 0},
        {"no Setup, without the option", nativeSamplePath("no_entry_setup"), {"--force"}, "0", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"--name", "Setup1.Qel"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        buildPackage(nativeStubPath(), c.library, package, options);
        ProcessResult result =
            runProcess(stubCommand(package, {}), {"TMPDIR=" + temp, std::string("QEL_SETUP_STATUS=") + c.setupStatus});
        EXPECT_EQ(result.status, c.expected) << c.what << "\n" << result.errors;
        EXPECT_TRUE(tempEmpty()) << c.what;
    }

    // A damaged package that still carries its record exits 1603 as well.
    buildPackage(nativeStubPath(), nativeSamplePath("status_setup"), package,
                 {"--name", "Setup1.Qel", "--exit-status", "setup"});
    Bytes bytes = readBytes(package);
    bytes[trailerOf(bytes).payloadOffset + 100] ^= 0x10;
    write(bytes);
    unlink(scratch.file("setup-calls.log").c_str());
    ProcessResult damaged = run();
    EXPECT_EQ(damaged.status, 1603 % 256) << damaged.errors;
    EXPECT_EQ(linesOf(damaged.errors), boxes({"Setup.exe is damaged.", "Setup.exe is damaged. (1)",
                                              "Setup.exe is damaged. (1)"}));
    EXPECT_EQ(setupLog(), "") << "Setup ran from a damaged package";

    // So does one whose trailer cannot be found: the choice stands in the
    // stub's own image, not in the package's tail.
    buildPackage(nativeStubPath(), nativeSamplePath("status_setup"), package,
                 {"--name", "Setup1.Qel", "--exit-status", "setup"});
    Bytes built = readBytes(package);
    struct Damage {
        const char* what;
        Bytes bytes;
    } damages[] = {
        {"the trailer cut off", Bytes(built.begin(), built.end() - TRAILER_SIZE)},
        {"one byte cut off", Bytes(built.begin(), built.end() - 1)},
        {"one byte appended", built},
    };
    damages[2].bytes.push_back(0);
    for (const Damage& damage : damages) {
        write(damage.bytes);
        ProcessResult result = run();
        EXPECT_EQ(result.status, 1603 % 256) << damage.what << "\n" << result.errors;
        EXPECT_EQ(setupLog(), "") << damage.what;
        EXPECT_TRUE(tempEmpty()) << damage.what;
    }
}

} // namespace
