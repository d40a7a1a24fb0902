// The Windows distribution, as an author on Windows gets it: CPack's ZIP
// from the 64-bit Windows build holds qelpack.exe, both Windows stubs, the
// CMake package naming bin/qelpack.exe, the manual, the format description
// and the two toolchain files, and no path of the build. Unpacked into a
// folder outside the ANSI code page, its qelpack.exe (under wine64) packs a
// DLL with its own stub, picked from beside itself, and the package runs;
// and the example project, configured with the unpacked tree as its prefix
// and the tree's own toolchain file, packs through QelSetup::qelpack, that
// is qelpack.exe, run by wine64 as the target's CROSSCOMPILING_EMULATOR.
// (A CMake running on Windows itself cannot be run here.)
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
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
        {"share/doc/qelsetup/README.md", sourceDirectory() + "/README.md"},
        {"share/doc/qelsetup/format.md", sourceDirectory() + "/doc/format.md"},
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
    std::string source = scratch.file("example"), build = scratch.file("build");
    runOrFail({"/bin/cp", "-R", sourceDirectory() + "/examples", source});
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
    EXPECT_EQ(runWindowsQelpack(QEL_WINE_PREFIX, {"verify", "--json", build + "/setup.exe"}, tree + "/bin/qelpack.exe")
                  .output,
              "{\"sound\": true, \"findings\": [], \"notes\": []}\n");

    ProcessResult ran = runUnderWine({WINE64, build + "/setup.exe"}, wine());
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(build + "/example-setup.txt"), "Setup received: " + wineDrivePath(build) + "\\Setup1.Qel\r\n");
}

} // namespace
