// qelpack build without --stub takes the stub of the library's kind from
// beside itself, and build refuses (exit 1, nothing written) a library the
// stub could not hand over to, unless --force; the same inputs give the
// same bytes. Real libraries throughout: the samples of the three builds,
// and a DLL compiled here without --kill-at.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"

namespace {

typedef std::vector<std::string> Arguments;

ProcessResult qelpackAt(const std::string& program, const Arguments& arguments)
{
    Arguments command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command);
}

ProcessResult qelpack(const Arguments& arguments)
{
    return qelpackAt(qelpackPath(), arguments);
}

// Tests that need the Windows builds' stubs and samples.
struct WithWindowsBuilds : ::testing::Test {
    void SetUp() override
    {
        if (!windowsBuildsPresent())
            MISSING_PIECE("the 32- and 64-bit Windows builds are missing (scripts/build.sh makes them)");
    }
};

std::string buildStubs()
{
    std::string program = qelpackPath();
    return program.substr(0, program.rfind('/')) + "/stubs";
}

typedef WithWindowsBuilds QelpackStubPicking;
typedef WithWindowsBuilds QelpackBuildChecks;

TEST_F(QelpackStubPicking, EachLibraryGetsTheStubOfItsKind)
{
    ScratchDirectory scratch;
    struct Case {
        std::string library, stub;
    };
    for (const Case& c : std::vector<Case>{
             {nativeSamplePath("sample_setup"), nativeStubPath()},
             {mingwDirectory(32) + "/samples/sample_setup.dll", mingwDirectory(32) + "/qelsetup.exe"},
             {mingwDirectory(64) + "/samples/sample_setup.dll", mingwDirectory(64) + "/qelsetup.exe"}}) {
        std::string package = scratch.file("package");
        ProcessResult built = qelpack({"build", "--library", c.library, "--name", "Setup1.Qel", "-o", package});
        ASSERT_EQ(built.status, 0) << c.library << "\n" << built.errors;
        EXPECT_NE(built.output.find(buildStubs()), std::string::npos) << built.output;
        EXPECT_TRUE(startsWith(readBytes(package), settledStub(readBytes(c.stub)))) << c.library << " is not behind " << c.stub;
        ProcessResult verified = qelpack({"verify", package});
        EXPECT_EQ(verified.status, 0) << verified.output;
    }
}

TEST_F(QelpackStubPicking, MissingStubIsNamedWithWhereItWasLookedFor)
{
    // A qelpack with nothing beside it.
    ScratchDirectory scratch;
    std::string lone = scratch.file("bin/qelpack");
    mkdir(scratch.file("bin").c_str(), 0755);
    writeBytes(lone, readBytes(qelpackPath()));
    chmod(lone.c_str(), 0755);
    ProcessResult result = qelpackAt(lone, {"build", "--library", mingwDirectory(32) + "/samples/sample_setup.dll",
                                            "-o", scratch.file("setup.exe")});
    EXPECT_EQ(result.status, 1);
    for (const std::string& part : {std::string("32-bit Windows"), std::string("qelsetup-win32.exe"),
                                    scratch.file("share/qelsetup/stubs"), scratch.file("bin/stubs"),
                                    std::string("--stub")})
        EXPECT_NE(result.errors.find(part), std::string::npos) << part << " missing in: " << result.errors;
    EXPECT_FALSE(fileExists(scratch.file("setup.exe")));

    // Something that is no library gets no stub at all, and the library is
    // named as what is wrong, not the stub.
    writeBytes(scratch.file("notes.txt"), randomBytes(500, 2, 26));
    const std::string what = "; --library takes the secondary setup library, a Windows DLL (or, for the POSIX "
                             "stub, an ELF shared library) that exports Setup\n";
    struct Case {
        std::string library, said;
    };
    for (const Case& c : std::vector<Case>{
             {scratch.file("notes.txt"), "it is neither a Windows DLL nor an ELF shared library, and no PE or ELF "
                                         "image at all"},
             {mingwDirectory(64) + "/qelsetup.exe", "it is a Windows program (an EXE)"},
             {mingwDirectory(64) + "/qelpack.exe", "it is a Windows program (an EXE)"}}) {
        result = qelpack({"build", "--library", c.library, "-o", scratch.file("setup")});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.errors, "qelpack: " + c.library + " cannot be the library: " + c.said + what);
        EXPECT_FALSE(fileExists(scratch.file("setup")));
    }
}

// The stub qelpack picks is one of build's inputs too: an output that is
// that file is refused, and the stub stays as it was.
TEST(QelpackPickedStub, OutputThatIsThePickedStubIsRefused)
{
    ScratchDirectory scratch;
    std::string lone = scratch.file("bin/qelpack"), stubs = scratch.file("share/qelsetup/stubs");
    ASSERT_EQ(system(("mkdir -p '" + scratch.file("bin") + "' '" + stubs + "'").c_str()), 0);
    writeBytes(lone, readBytes(qelpackPath()));
    chmod(lone.c_str(), 0755);
    std::string stub = stubs + "/qelsetup-posix";
    Bytes original = readBytes(nativeStubPath());
    writeBytes(stub, original);
    ProcessResult result =
        qelpackAt(lone, {"build", "--library", nativeSamplePath("sample_setup"), "-o", stubs + "/../stubs/qelsetup-posix"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "qelpack: cannot write " + stubs + "/../stubs/qelsetup-posix: it is the same file as the "
                             "stub qelpack picked (" + stub +
                             "), which the package would replace; give -o another file, such as setup.exe\n");
    EXPECT_EQ(readBytes(stub), original);
    EXPECT_EQ(directoryEntries(stubs), std::vector<std::string>{"qelsetup-posix"});
}

// A 32-bit DLL whose Setup is exported stdcall-decorated, as Setup@4:
// what a MinGW link without --kill-at makes.
std::string decoratedDll(const ScratchDirectory& scratch)
{
    std::string source = "__declspec(dllexport) int __stdcall Setup(char *path) { return path != 0; }\n";
    writeBytes(scratch.file("decorated.c"), Bytes(source.begin(), source.end()));
    ProcessResult compiled = runProcess({"/usr/bin/i686-w64-mingw32-gcc", "-shared", "-o", scratch.file("decorated.dll"),
                                         scratch.file("decorated.c")});
    EXPECT_EQ(compiled.status, 0) << compiled.errors;
    return scratch.file("decorated.dll");
}

TEST_F(QelpackBuildChecks, RefusesWhatTheStubCannotHandOverToUnlessForced)
{
    ScratchDirectory scratch;
    std::string stub32 = mingwDirectory(32) + "/qelsetup.exe";
    std::string dll32 = mingwDirectory(32) + "/samples/", dll64 = mingwDirectory(64) + "/samples/";
    writeBytes(scratch.file("garbage.dll"), randomBytes(3000, 5));
    // The native sample relabelled as built for AArch64 (e_machine, 18 bytes in).
    Bytes foreign = readBytes(nativeSamplePath("sample_setup"));
    foreign[18] = 183;
    foreign[19] = 0;
    writeBytes(scratch.file("foreign.so"), foreign);
    struct Case {
        std::string stub, library;
        std::vector<std::string> expected;   // each part of the reason
    };
    std::vector<Case> cases = {
        {stub32, dll64 + "sample_setup.dll", {"another machine", "64-bit Windows (x86-64) DLL", "32-bit Windows (i386) stub"}},
        {stub32, dll32 + "no_entry_setup.dll", {"no entry named \"Setup\""}},
        {stub32, decoratedDll(scratch), {"no entry named \"Setup\"", "Setup@4", "--kill-at", ".def"}},
        {stub32, nativeSamplePath("sample_setup"), {"is not a Windows DLL"}},
        {stub32, scratch.file("garbage.dll"), {"is not a Windows DLL"}},
        {nativeStubPath(), dll32 + "sample_setup.dll", {"is not an ELF shared library"}},
        {nativeStubPath(), nativeSamplePath("no_entry_setup"), {"no entry named \"Setup\""}},
        {"", scratch.file("foreign.so"), {"another machine", "ELF library for AArch64", "POSIX (x86-64) stub"}},
        // No stub given: the picked one is of the library's own kind; what is left to refuse is the
        // export, or an ELF machine other than the POSIX stub's.
        {"", dll64 + "no_entry_setup.dll", {"no entry named \"Setup\""}},
    };
    for (const Case& c : cases) {
        writeBytes(scratch.file("out"), {'o', 'l', 'd'});
        Arguments build = {"build", "--library", c.library, "-o", scratch.file("out")};
        if (!c.stub.empty())
            build.insert(build.end(), {"--stub", c.stub});
        ProcessResult refused = qelpack(build);
        EXPECT_EQ(refused.status, 1) << c.library;
        for (const std::string& part : c.expected)
            EXPECT_NE(refused.errors.find(part), std::string::npos) << part << " missing in: " << refused.errors;
        EXPECT_NE(refused.errors.find("--force"), std::string::npos) << refused.errors;
        EXPECT_EQ(readBytes(scratch.file("out")), (Bytes{'o', 'l', 'd'})) << c.library;

        // Forced: packed, with each reason repeated as a warning, and
        // verify finds the same.
        build.push_back("--force");
        ProcessResult forced = qelpack(build);
        EXPECT_EQ(forced.status, 0) << forced.errors;
        EXPECT_NE(forced.errors.find("warning (--force): "), std::string::npos) << forced.errors;
        EXPECT_NE(forced.errors.find(c.expected[0]), std::string::npos) << forced.errors;
        ProcessResult verified = qelpack({"verify", scratch.file("out")});
        EXPECT_EQ(verified.status, 1) << c.library;
        EXPECT_NE(verified.output.find(c.expected[0]), std::string::npos) << verified.output;
    }
}

TEST(QelpackBuild, SameInputsGiveTheSameBytes)
{
    ScratchDirectory scratch;
    std::vector<std::string> libraries = {nativeSamplePath("sample_setup")};
    if (windowsBuildsPresent())
        libraries.push_back(mingwDirectory(32) + "/samples/sample_setup.dll");
    for (const std::string& library : libraries) {
        for (const char* mode : {"--name", "--fast"}) {
            Bytes first;
            for (const std::string& output : {scratch.file("one"), scratch.file("sub-two")}) {
                Arguments build = {"build", "--library", library, "-o", output, mode};
                if (std::string(mode) == "--name")
                    build.push_back("Setup1.Qel");
                ProcessResult built = qelpack(build);
                ASSERT_EQ(built.status, 0) << built.errors;
                if (first.empty())
                    first = readBytes(output);
                else
                    EXPECT_EQ(readBytes(output), first) << library << " " << mode;
            }
        }
    }
}

TEST(Qelpack, VersionIsTheProjectVersion)
{
    ProcessResult result = qelpack({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string("qelpack ") + QEL_PROJECT_VERSION + "\n");
}

} // namespace
