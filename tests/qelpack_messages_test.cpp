// One failure, the same words on both hosts: qelpack on Linux and
// qelpack.exe under wine64 meet each common failure (a file not found, a
// missing folder, access denied, an output another program holds, a full
// disk) and each says "cannot VERB PATH: " with the same account of what
// went wrong and what to do, then the system's own text in parentheses,
// leaving nothing behind. An output that is one of the inputs, by any
// spelling or a hard link, is refused before anything is written; a stub
// or library of the wrong kind is named as what is wrong; a usage error is
// its line and a pointer to --help. And, on both hosts, -h, --help and /?
// print the usage, and option values are read without regard to case.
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

TEST_F(QelpackMessages, AnOutputThatIsAnInputIsRefusedOnBothHosts)
{
    std::string dll = scratch.file("setup.dll"), linked = scratch.file("linked.dll"), stub = scratch.file("stub.exe");
    std::string icon = scratch.file("app.ico"), manifest = scratch.file("app.manifest");
    std::string package = scratch.file("setup.exe");
    writeBytes(dll, readBytes(library));
    ASSERT_EQ(link(dll.c_str(), linked.c_str()), 0);
    writeBytes(stub, readBytes(mingwDirectory(64) + "/qelsetup.exe"));
    writeBytes(icon, readBytes(sourceDirectory() + "/examples/example.ico"));
    std::string text = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n";
    writeBytes(manifest, Bytes(text.begin(), text.end()));
    buildPackage(stub, dll, package);
    Texts inputs = {dll, stub, icon, manifest, package};
    std::vector<Bytes> before;
    for (const std::string& input : inputs)
        before.push_back(readBytes(input));
    Texts entries = directoryEntries(scratch.path);

    const std::string replaced = ", which the package would replace; give -o another file, such as setup.exe\n";
    struct Case {
        const char* what;
        Texts arguments;      // all but -o OUT
        std::string output;   // a file named among them
        std::string said;     // after "it is the same file as "
    };
    for (const Case& c : std::vector<Case>{
             {"the library", {"build", "--library", dll}, dll, "the library (--library " + dll + ")" + replaced},
             {"the library, through a hard link", {"build", "--library", dll}, linked,
              "the library (--library " + dll + ")" + replaced},
             {"the stub", {"build", "--library", dll, "--stub", stub}, stub, "the stub (--stub " + stub + ")" + replaced},
             {"the icon", {"build", "--library", dll, "--icon", icon}, icon, "the icon (--icon " + icon + ")" + replaced},
             {"the manifest", {"build", "--library", dll, "--manifest", manifest}, manifest,
              "the manifest (--manifest " + manifest + ")" + replaced},
             {"extract's package", {"extract", package}, package,
              "the package " + package + ", which the library would replace; give -o another file, such as "
              "setup.dll\n"}}) {
        SCOPED_TRACE(c.what);
        // The output as neither host was given the input: "dir/./name" on
        // Linux, "Z:\\dir\\name" under Wine.
        std::string name = c.output.substr(c.output.rfind('/') + 1);
        for (const std::string& output : {scratch.path + "/./" + name, wineDrivePath(c.output)}) {
            Texts arguments = c.arguments;
            arguments.insert(arguments.end(), {"-o", output});
            bool windows = output[0] != '/';
            ProcessResult result = windows ? onWindows(AS_IT_IS, arguments, "") : onLinux(AS_IT_IS, arguments);
            EXPECT_EQ(result.status, 1) << output;
            EXPECT_EQ(result.errors, "qelpack: cannot write " + output + ": it is the same file as " + c.said);
            for (size_t i = 0; i < inputs.size(); i++)
                EXPECT_TRUE(readBytes(inputs[i]) == before[i]) << inputs[i] << " changed";
            EXPECT_EQ(directoryEntries(scratch.path), entries);
        }
    }
}

// A stub, or a library, of the wrong kind is named as what is wrong, and
// a usage error is one line and a pointer to --help, the same on both
// hosts.
TEST_F(QelpackMessages, MistakesAreNamedInTheSameWordsOnBothHosts)
{
    std::string out = scratch.file("setup.exe"), exe = windowsQelpackPath(), source = scratch.file("setup.c");
    writeBytes(source, {'i', 'n', 't', ' ', 'x', ';', '\n'});
    const std::string leaveOut = "; leave out --stub (or STUB in qelsetup_add_package): qelpack picks its own stub "
                                 "for the library's machine\n";
    const std::string takes = "; --library takes the secondary setup library, a Windows DLL (or, for the POSIX "
                              "stub, an ELF shared library) that exports Setup\n";
    const std::string pointer = "\n(qelpack --help shows the usage)\n";
    struct Case {
        Texts options;   // besides -o OUT
        int status;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {{"--library", library, "--stub", exe}, 1, exe + ": it is qelpack itself, not a QelSetup stub" + leaveOut},
             {{"--library", library, "--stub", library}, 1,
              library + ": it is not a QelSetup stub but a Windows program or DLL (it lacks the settings block every "
                        "stub of this qelpack holds)" + leaveOut},
             {{"--library", exe}, 1, exe + " cannot be the library: it is a Windows program (an EXE)" + takes},
             {{"--library", source}, 1,
              source + " cannot be the library: it is neither a Windows DLL nor an ELF shared library, and no PE or "
                       "ELF image at all" + takes},
             {{"--library", library, "--execution-level", "requireAdmin"}, 2,
              "unknown execution level requireAdmin (asInvoker, highestAvailable or requireAdministrator)" + pointer},
             {{"--library", library, "--version-info", "Version=1.0"}, 2,
              "unknown --version-info key Version (known: CompanyName, FileDescription, FileVersion, InternalName, "
              "LegalCopyright, OriginalFilename, ProductName, ProductVersion, Comments)" + pointer},
             {{"--library", library, "--version-info", "FileVersion=1.0-beta"}, 2,
              "--version-info FileVersion=1.0-beta: \"-beta\" follows the version 1.0; FileVersion must be one to four "
              "numbers of 0 to 65535 separated by dots, such as 1.2.3 or 1.2.3.4, which Windows also keeps as numbers "
              "(words such as beta belong in Comments)" + pointer}}) {
        Texts arguments = {"build"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.insert(arguments.end(), {"-o", out});
        SCOPED_TRACE(c.said);
        for (const ProcessResult& result : {onLinux(AS_IT_IS, arguments), onWindows(AS_IT_IS, arguments, "")}) {
            EXPECT_EQ(result.status, c.status);
            EXPECT_EQ(result.errors, "qelpack: " + c.said);
        }
        EXPECT_FALSE(fileExists(out));
    }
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
                     "--version-info", "ProductName=Product", "--name", "Установка.Qel", "--codec", "lzma"};
    Texts shouted = {"--exit-status", "Setup", "--code-page", "UTF-8", "--execution-level", "REQUIREADMINISTRATOR",
                     "--version-info", "productname=Product", "--name", "Установка.Qel", "--codec", "LZMA"};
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
