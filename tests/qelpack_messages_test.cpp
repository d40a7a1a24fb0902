// One failure, the same words on both hosts: qelpack on Linux and
// qelpack.exe under wine64 meet each common failure (a file not found, a
// missing folder, access denied, an output another program holds, a full
// disk) and each says "cannot VERB PATH: " with the same account of what
// went wrong and what to do, then the system's own text in parentheses,
// leaving nothing behind. And, on both hosts, -h, --help and /? print the
// usage, and option values are read without regard to case.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

const char STRACE[] = "/usr/bin/strace";

// How a failure is brought about around the run.
enum Setting {
    AS_IT_IS,
    HELD,        // another program holds the output: under Wine, file_holder
                 // keeps it open; on Linux, where nothing holds a file so,
                 // strace makes the rename fail with ETXTBSY
    DISK_FULL,   // the output's folder is a file system of 8 KiB
};

struct QelpackMessages : ::testing::Test {
    ScratchDirectory scratch;
    std::string library = mingwDirectory(64) + "/samples/sample_setup.dll";

    static void SetUpTestSuite()
    {
        makeWindowsQelpackPrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        if (access(WINE64, X_OK) != 0 || !fileExists(windowsQelpackPath()) || !windowsBuildsPresent())
            MISSING_PIECE("wine64, qelpack.exe or the Windows builds are missing");
        if (access(STRACE, X_OK) != 0)
            MISSING_PIECE("strace is missing (apt-get install strace)");
    }
    ProcessResult onLinux(Setting setting, const Texts& arguments)
    {
        Texts command = {qelpackPath()};
        if (setting == HELD)
            command = {STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                       "-e", "inject=rename:error=ETXTBSY", qelpackPath()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProcess(command);
    }
    // `held` is the output in the Windows form, for file_holder.
    ProcessResult onWindows(Setting setting, const Texts& arguments, const std::string& held)
    {
        if (setting != HELD)
            return runWindowsQelpack(QEL_WINE_PREFIX, arguments);
        std::string line = "\"" + wineDrivePath(windowsQelpackPath()) + "\"";
        for (const std::string& argument : arguments)
            line += " \"" + argument + "\"";
        return runUnderWine({WINE64, mingwDirectory(64) + "/file_holder.exe", held, line},
                            windowsQelpackEnvironment(QEL_WINE_PREFIX));
    }
};

TEST_F(QelpackMessages, EachFailureIsExplainedInTheSameWords)
{
    std::string missing = scratch.file("missing.exe");
    std::string nowhere = scratch.file("nowhere") + "/dist/setup.exe";
    std::string held = scratch.file("held") + "/setup.exe";
    std::string full = scratch.file("full");
    ASSERT_EQ(mkdir(scratch.file("held").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    writeBytes(held, {'o', 'l', 'd'});
    const std::string writeAdvice = "create it first, or give a path in a folder that exists";
    struct Case {
        const char* failure;
        Setting setting;
        std::string verb, path;   // the file the message names, as both hosts are given it
        std::string words;        // between "PATH: " and " (the system says: "
        std::string folder;       // a folder that must hold nothing new after the run
    };
    for (const Case& c : std::vector<Case>{
             {"not found", AS_IT_IS, "open", missing, "there is no such file; check its name and its folder", ""},
             {"folder missing", AS_IT_IS, "write", nowhere,
              "the folder " + scratch.file("nowhere") + "/dist does not exist; " + writeAdvice, ""},
             {"access denied", AS_IT_IS, "write", "/sys/setup.exe",
              "access is denied; check that you may write to that folder and that the file is not read-only", ""},
             {"in use", HELD, "write", held,
              "the file is in use by another program; close it there (or wait until that program ends) and run "
              "qelpack again",
              scratch.file("held")},
             {"disk full", DISK_FULL, "write", full + "/setup.exe",
              "the disk is full; free some space, or write elsewhere, and run qelpack again", full}}) {
        SCOPED_TRACE(c.failure);
        Texts arguments = {"build", "--library", library, "-o", c.path};
        if (c.verb == "open")
            arguments = {"info", c.path};
        if (c.setting == DISK_FULL && system(("mount -t tmpfs -o size=8k tmpfs '" + full + "'").c_str()) != 0)
            MISSING_PIECE("cannot mount a small file system (needs root)");
        Texts before = c.folder.empty() ? Texts{} : directoryEntries(c.folder);
        ProcessResult fromLinux = onLinux(c.setting, arguments);
        Texts afterLinux = c.folder.empty() ? Texts{} : directoryEntries(c.folder);
        Texts windowsArguments = arguments;
        if (c.setting == HELD)
            windowsArguments = {"build", "--library", wineDrivePath(library), "-o", wineDrivePath(held)};
        ProcessResult fromWindows = onWindows(c.setting, windowsArguments, wineDrivePath(held));
        Texts afterWindows = c.folder.empty() ? Texts{} : directoryEntries(c.folder);
        if (c.setting == DISK_FULL) {
            EXPECT_EQ(system(("umount '" + full + "'").c_str()), 0);
        }

        EXPECT_EQ(fromLinux.status, 1);
        EXPECT_EQ(fromWindows.status, 1);
        std::string said = "qelpack: cannot " + c.verb + " ";
        EXPECT_EQ(fromLinux.errors.rfind(said + c.path + ": " + c.words + " (the system says: ", 0), 0u)
            << fromLinux.errors;
        std::string windowsPath = c.setting == HELD ? wineDrivePath(held) : c.path;
        EXPECT_EQ(fromWindows.errors.rfind(said + windowsPath + ": " + c.words + " (the system says: ", 0), 0u)
            << fromWindows.errors;
        EXPECT_EQ(afterLinux, before);
        EXPECT_EQ(afterWindows, before);
    }
    EXPECT_EQ(readBytes(held), (Bytes{'o', 'l', 'd'}));
}

TEST_F(QelpackMessages, HelpIsTheUsageOnBothHosts)
{
    ProcessResult linuxHelp = runQelpack({"--help"});
    ASSERT_EQ(linuxHelp.status, 0);
    EXPECT_EQ(linuxHelp.output.rfind("usage: qelpack build", 0), 0u) << linuxHelp.output;
    for (const Texts& arguments : std::vector<Texts>{{"-h"}, {"--help"}, {"/?"}, {"build", "/?"}, {"info", "-h"}}) {
        SCOPED_TRACE(arguments.back());
        for (const ProcessResult& result :
             {runQelpack(arguments), runWindowsQelpack(QEL_WINE_PREFIX, arguments)}) {
            EXPECT_EQ(result.status, 0) << result.errors;
            EXPECT_EQ(result.output, linuxHelp.output);
        }
    }
}

TEST_F(QelpackMessages, OptionValuesIgnoreCase)
{
    std::string canonical = scratch.file("canonical.exe"), linuxPackage = scratch.file("linux.exe");
    std::string windowsPackage = scratch.file("windows.exe");
    Texts spelled = {"--exit-status", "setup", "--code-page", "utf-8", "--execution-level", "requireAdministrator",
                     "--version-info", "ProductName=Product", "--name", "Установка.Qel"};
    Texts shouted = {"--exit-status", "Setup", "--code-page", "UTF-8", "--execution-level", "REQUIREADMINISTRATOR",
                     "--version-info", "productname=Product", "--name", "Установка.Qel"};
    buildPackage(mingwDirectory(64) + "/qelsetup.exe", library, canonical, spelled);
    Texts build = {"build", "--library", library};
    build.insert(build.end(), shouted.begin(), shouted.end());
    Texts linuxBuild = build, windowsBuild = build;
    linuxBuild.insert(linuxBuild.end(), {"-o", linuxPackage});
    windowsBuild.insert(windowsBuild.end(), {"-o", windowsPackage});
    ProcessResult onLinux = runQelpack(linuxBuild);
    ProcessResult onWindows = runWindowsQelpack(QEL_WINE_PREFIX, windowsBuild);
    ASSERT_EQ(onLinux.status, 0) << onLinux.errors;
    ASSERT_EQ(onWindows.status, 0) << onWindows.errors;
    EXPECT_TRUE(readBytes(linuxPackage) == readBytes(canonical));
    EXPECT_TRUE(readBytes(windowsPackage) == readBytes(canonical));
}

} // namespace
