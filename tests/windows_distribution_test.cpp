// The Windows distribution, as an author on Windows gets it: CPack's ZIP
// from the 64-bit Windows build holds qelpack.exe, both Windows stubs, the
// CMake package naming bin/qelpack.exe, the guide for Windows as its
// README, whose every link leads to a file inside the ZIP, the example
// project, the author's pages and the format description (whose links stay
// inside the ZIP too) and the two toolchain files, and no path
// of the build. Unpacked into a folder outside the ANSI code page, its
// qelpack.exe (under wine64) packs a DLL with its own stub, picked from
// beside itself, and the package runs; the READMEs' batch files, which set
// PATH to a Cyrillic folder and build, work as the README says they do;
// and the ZIP's own example project, configured with the unpacked tree as
// its prefix and the tree's own toolchain file, packs through
// QelSetup::qelpack, that is qelpack.exe, run by wine64 as the target's
// CROSSCOMPILING_EMULATOR. (A CMake running on Windows itself cannot be
// run here.)
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/markdown_links.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

std::string top()
{
    return std::string("qelsetup-") + QEL_PROJECT_VERSION + "-win64";
}

struct WindowsDistribution : ::testing::Test {
    ScratchDirectory scratch;
    std::string tree;   // the unpacked distribution

    static void SetUpTestSuite()
    {
        makeWindowsQelpackPrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        if (access(WINE64, X_OK) != 0 || !fileExists(windowsQelpackPath()) || !windowsBuildsPresent())
            MISSING_PIECE("wine64, qelpack.exe or the Windows builds are missing");
        std::string zip = scratch.file("out/" + top() + ".zip");
        runOrFail({cpackCommand(), "-G", "ZIP", "--config", mingwDirectory(64) + "/CPackConfig.cmake", "-B",
                   scratch.file("out")});
        ASSERT_TRUE(fileExists(zip));
        std::string folder = scratch.file("Программы 程序");
        runOrFail({"/bin/mkdir", folder});
        runOrFail({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" -E tar xf \"$2\"", folder, cmakeCommand(), zip});
        tree = folder + "/" + top();
    }
    Texts wine() const
    {
        return windowsQelpackEnvironment(QEL_WINE_PREFIX);
    }
};

bool holds(const Bytes& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The fenced block of `language` in the Markdown file at `path` that holds
// `containing`.
std::string markdownBlock(const std::string& path, const std::string& language, const std::string& containing)
{
    std::string text = readText(path);
    std::string fence = "```" + language + "\n";
    for (size_t at = text.find(fence); at != std::string::npos; at = text.find(fence, at + 1)) {
        size_t start = at + fence.size();
        std::string block = text.substr(start, text.find("```", start) - start);
        if (block.find(containing) != std::string::npos)
            return block;
    }
    ADD_FAILURE() << path << " has no " << language << " block holding " << containing;
    return "";
}

// `text` with each `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

TEST_F(WindowsDistribution, HoldsEveryPieceAndNoPathOfTheBuild)
{
    struct Piece {
        std::string path, sameAs;   // sameAs: the file it must equal, if any
    };
    std::vector<Piece> pieces = {
        {"bin/qelpack.exe", windowsQelpackPath()},
        {"share/qelsetup/stubs/qelsetup-win32.exe", mingwDirectory(32) + "/qelsetup.exe"},
        {"share/qelsetup/stubs/qelsetup-win64.exe", mingwDirectory(64) + "/qelsetup.exe"},
        {"share/qelsetup/toolchains/toolchain-i686-w64-mingw32.cmake",
         sourceDirectory() + "/cmake/toolchain-i686-w64-mingw32.cmake"},
        {"share/qelsetup/toolchains/toolchain-x86_64-w64-mingw32.cmake",
         sourceDirectory() + "/cmake/toolchain-x86_64-w64-mingw32.cmake"},
        {"README.md", sourceDirectory() + "/doc/windows.md"},
        {"examples/CMakeLists.txt", sourceDirectory() + "/examples/CMakeLists.txt"},
        {"examples/example_setup.c", sourceDirectory() + "/examples/example_setup.c"},
        {"examples/example_setup.def", sourceDirectory() + "/examples/example_setup.def"},
        {"examples/example.ico", sourceDirectory() + "/examples/example.ico"},
        {"share/doc/qelsetup/format.md", sourceDirectory() + "/doc/format.md"},
        {"share/doc/qelsetup/setup-library.md", sourceDirectory() + "/doc/setup-library.md"},
        {"share/doc/qelsetup/qelpack.md", sourceDirectory() + "/doc/qelpack.md"},
        {"share/doc/qelsetup/deployment.md", sourceDirectory() + "/doc/deployment.md"},
        {"share/doc/qelsetup/LICENSE", sourceDirectory() + "/LICENSE"},
        {"lib/cmake/QelSetup/QelSetupConfig.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupConfigVersion.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupTargets.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupFunctions.cmake", sourceDirectory() + "/cmake/QelSetupFunctions.cmake"},
        {"lib/cmake/QelSetup/QelSetupSign.cmake", sourceDirectory() + "/cmake/QelSetupSign.cmake"},
    };
    for (const Piece& piece : pieces) {
        EXPECT_TRUE(fileExists(tree + "/" + piece.path)) << piece.path;
        if (!piece.sameAs.empty()) {
            EXPECT_EQ(readBytes(tree + "/" + piece.path), readBytes(piece.sameAs)) << piece.path;
        }
    }
    EXPECT_EQ(filesUnder(tree).size(), pieces.size() + 1);   // and the targets' per-configuration file
    std::string targets;
    for (const std::string& file : filesUnder(tree + "/lib/cmake/QelSetup"))
        targets += readText(file);
    EXPECT_NE(targets.find("${_IMPORT_PREFIX}/bin/qelpack.exe"), std::string::npos) << targets;
    for (const std::string& file : filesUnder(tree))
        for (const std::string& path : {sourceDirectory(), mingwDirectory(64), mingwDirectory(32)})
            EXPECT_FALSE(holds(readBytes(file), path)) << file << " records " << path;
    // Nothing but the system's DLLs.
    std::string imports = runOrFail({"/usr/bin/x86_64-w64-mingw32-objdump", "-p", tree + "/bin/qelpack.exe"}).output;
    Texts dlls;
    for (const std::string& line : linesOf(imports))
        if (line.find("DLL Name: ") != std::string::npos)
            dlls.push_back(line.substr(line.find("DLL Name: ") + 10));
    EXPECT_EQ(dlls, (Texts{"KERNEL32.dll", "msvcrt.dll"}));
}

// Every relative link of the ZIP's README, and of the pages it leads to in
// share/doc/qelsetup/, names a file or folder in the ZIP, and the README
// says nothing of the source tree.
TEST_F(WindowsDistribution, ReadmeLinksLeadInsideTheZip)
{
    std::string readme = readText(tree + "/README.md");
    Texts links;
    for (const std::string& link : markdownLinks(readme))
        if (isRelativeLink(link) && !splitLink(link).path.empty())
            links.push_back(splitLink(link).path);
    EXPECT_GE(links.size(), 3u);
    for (const std::string& link : links)
        EXPECT_EQ(access((tree + "/" + link).c_str(), F_OK), 0) << link;
    for (const char* remark : {"_win32.cpp", "host/", "scripts/", "build/mingw"})
        EXPECT_EQ(readme.find(remark), std::string::npos) << remark;

    std::string pages = tree + "/share/doc/qelsetup";
    for (const std::string& name : directoryEntries(pages)) {
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0)
            continue;
        for (const std::string& link : markdownLinks(readText(pages + "/" + name))) {
            if (isRelativeLink(link) && !splitLink(link).path.empty()) {
                EXPECT_EQ(access((pages + "/" + splitLink(link).path).c_str(), F_OK), 0) << name << ": " << link;
            }
        }
    }
}

TEST_F(WindowsDistribution, UnpackedAnywhereItPacksWithItsOwnStub)
{
    std::string qelpack = tree + "/bin/qelpack.exe";
    ProcessResult version = runWindowsQelpack(QEL_WINE_PREFIX, {"--version"}, qelpack);
    EXPECT_EQ(version.output, std::string("qelpack ") + QEL_PROJECT_VERSION + "\n");

    std::string library = scratch.file("Программы 程序/библиотека.dll");
    writeBytes(library, readBytes(mingwDirectory(64) + "/samples/recording_setup.dll"));
    std::string package = scratch.file("setup.exe");
    ProcessResult built = runWindowsQelpack(QEL_WINE_PREFIX, {"build", "--library", library, "-o", package}, qelpack);
    ASSERT_EQ(built.status, 0) << built.errors;
    std::string stub = tree + "/share/qelsetup/stubs/qelsetup-win64.exe";
    EXPECT_NE(built.output.find(wineDrivePath(stub)), std::string::npos) << built.output;
    EXPECT_TRUE(startsWith(readBytes(package), settledStub(readBytes(stub))));
    EXPECT_EQ(runWindowsQelpack(QEL_WINE_PREFIX, {"verify", package}, qelpack).status, 0);

    ProcessResult ran = runUnderWine({WINE64, package}, wine());
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(scratch.file("setup-calls.log")), "Setup " + wineDrivePath(package) + "\n");

    // A 32-bit DLL gets the 32-bit stub.
    ProcessResult built32 = runWindowsQelpack(
        QEL_WINE_PREFIX, {"build", "--library", mingwDirectory(32) + "/samples/sample_setup.dll", "-o", package},
        qelpack);
    ASSERT_EQ(built32.status, 0) << built32.errors;
    EXPECT_TRUE(startsWith(readBytes(package), settledStub(readBytes(tree + "/share/qelsetup/stubs/qelsetup-win32.exe"))));
}

TEST_F(WindowsDistribution, ExampleProjectPacksThroughQelpackExe)
{
    std::string source = tree + "/examples", build = scratch.file("build");
    // The emulator goes on the imported target once the package is found.
    std::string emulator = scratch.file("emulator.cmake");
    std::string text = "find_package(QelSetup CONFIG REQUIRED)\n"
                       "set_property(TARGET QelSetup::qelpack PROPERTY CROSSCOMPILING_EMULATOR " +
                       std::string(WINE64) + ")\n";
    writeBytes(emulator, Bytes(text.begin(), text.end()));
    runOrFail({cmakeCommand(), "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + tree,
               "-DCMAKE_TOOLCHAIN_FILE=" + tree + "/share/qelsetup/toolchains/toolchain-x86_64-w64-mingw32.cmake",
               "-DCMAKE_PROJECT_INCLUDE=" + emulator});
    ProcessResult built = runOrFail({cmakeCommand(), "--build", build}, wine());
    EXPECT_NE(built.output.find(wineDrivePath(tree + "/share/qelsetup/stubs/qelsetup-win64.exe")), std::string::npos)
        << built.output;
    std::string verified =
        runWindowsQelpack(QEL_WINE_PREFIX, {"verify", "--json", build + "/setup.exe"}, tree + "/bin/qelpack.exe").output;
    EXPECT_EQ(verified.find("{\"sound\": true, \"verdict\": \"sound\", \"exitStatus\": 0, \"findings\": [], "), 0u)
        << verified;
    EXPECT_NE(verified.find("\"known\": true, \"name\": \"qelsetup-win64.exe\""), std::string::npos) << verified;

    // Setup's 0 is the package's exit status (EXIT_STATUS SETUP).
    ProcessResult ran = runUnderWine({WINE64, build + "/setup.exe"}, wine());
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(build + "/example-setup.txt"), "Setup received: " + wineDrivePath(build) + "\\Setup1.Qel\r\n");
}

// The batch files of the ZIP's README and of the repository's, with the
// ZIP unpacked in a Cyrillic folder: cmd reads a batch file in the
// console's (OEM) code page, so saved in UTF-8 each sets a garbled PATH
// and qelpack is not found; saved in the OEM code page (866 in a Russian
// locale) each sets PATH, builds and verifies. Wine's cmd reads every
// batch file in the OEM code page, chcp or not, so the ZIP README's
// `chcp 65001` line, which Windows' cmd follows, is left out.
TEST_F(WindowsDistribution, ReadmeBatchFilesSetPathToACyrillicFolderAndBuild)
{
    std::string locales = scratch.file("locales");
    runOrFail({"/bin/mkdir", locales});
    if (runProcess({"/usr/bin/localedef", "-i", "ru_RU", "-f", "UTF-8", locales + "/ru_RU.UTF-8"}).status != 0 &&
        !fileExists(locales + "/ru_RU.UTF-8/LC_CTYPE"))
        MISSING_PIECE("localedef could not compile ru_RU.UTF-8 (apt-get install locales)");
    std::string tools = scratch.file("Инструменты");
    runOrFail({"/bin/mkdir", tools});
    runOrFail({"/bin/cp", "-R", tree, tools});
    Texts russian = wine();
    russian.insert(russian.end(), {"LANG=ru_RU.UTF-8", "LOCPATH=" + locales});

    struct Case {
        std::string readme, holding, folder;
    };
    for (const Case& c : {Case{tree + "/README.md", "@chcp 65001 >nul\n", "C:\\Users\\Анна\\Tools"},
                          Case{sourceDirectory() + "/README.md", "set PATH=C:\\Tools\\", "C:\\Tools"}}) {
        SCOPED_TRACE(c.readme);
        std::string block = markdownBlock(c.readme, "bat", c.holding);
        if (block.rfind(c.holding, 0) == 0 && c.holding[0] == '@')
            block.erase(0, c.holding.size());
        std::string lines = replaced(block, c.folder, wineDrivePath(tools));
        ASSERT_NE(lines.find("set PATH=" + wineDrivePath(tools) + "\\" + top() + "\\bin;"), std::string::npos)
            << lines;
        ASSERT_NE(lines.find("qelpack verify setup.exe"), std::string::npos) << lines;
        lines = replaced(lines, "\n", "\r\n");

        auto runIn = [&](const std::string& encoding) {
            std::string folder = scratch.file("saved-in-" + encoding);
            runOrFail({"/bin/rm", "-rf", folder});
            runOrFail({"/bin/mkdir", folder});
            writeBytes(folder + "/MySetup.dll", readBytes(mingwDirectory(64) + "/samples/recording_setup.dll"));
            writeBytes(folder + "/utf-8.cmd", Bytes(lines.begin(), lines.end()));
            runOrFail({"/usr/bin/iconv", "-f", "UTF-8", "-t", encoding, "-o", folder + "/build.cmd",
                       folder + "/utf-8.cmd"});
            ProcessResult result =
                runUnderWine({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" cmd /c build.cmd", folder, WINE64}, russian);
            result.output += fileExists(folder + "/setup.exe") ? "[made " + folder + "/setup.exe]" : "";
            return result;
        };
        ProcessResult garbled = runIn("UTF-8");
        EXPECT_NE(garbled.status, 0);
        EXPECT_EQ(garbled.output.find("[made "), std::string::npos) << garbled.output;

        ProcessResult built = runIn("CP866");
        EXPECT_EQ(built.status, 0) << built.output << built.errors;
        std::string package = scratch.file("saved-in-CP866/setup.exe");
        runOrFail({qelpackPath(), "verify", package});
        EXPECT_TRUE(startsWith(readBytes(package),
                               settledStub(readBytes(tools + "/" + top() + "/share/qelsetup/stubs/qelsetup-win64.exe"))));
    }
}

} // namespace
