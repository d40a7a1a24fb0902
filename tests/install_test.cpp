// `cmake --install` gives a tree that holds qelpack, every stub the build
// has, the manual page, the author's pages and the format description
// (whose links all lead to files inside the tree), the CMake package and
// the mingw toolchain files; that records no absolute path of the build or
// of the prefix; and that still works after it is moved.
#include <stdio.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/markdown_links.h"

namespace {

bool holds(const Bytes& bytes, const std::string& text)
{
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(InstalledTree, HoldsEveryPieceAndNoAbsolutePath)
{
    if (!windowsBuildsPresent() && runningInCi())
        FAIL() << "the Windows stubs are missing; the install would carry the POSIX stub alone";
    ScratchDirectory scratch;
    std::string prefix = scratch.file("installed-prefix");
    installTree(prefix);

    struct Piece {
        std::string path, sameAs;   // sameAs: the built file it must equal, if any
    };
    std::vector<Piece> pieces = {
        {"bin/qelpack", ""},
        {"share/qelsetup/stubs/qelsetup-posix", nativeStubPath()},
        {"share/man/man1/qelpack.1", sourceDirectory() + "/tools/qelpack/qelpack.1"},
        {"share/doc/qelsetup/format.md", sourceDirectory() + "/doc/format.md"},
        {"share/doc/qelsetup/setup-library.md", sourceDirectory() + "/doc/setup-library.md"},
        {"share/doc/qelsetup/qelpack.md", sourceDirectory() + "/doc/qelpack.md"},
        {"share/doc/qelsetup/deployment.md", sourceDirectory() + "/doc/deployment.md"},
        {"share/doc/qelsetup/copyright", sourceDirectory() + "/cmake/deb_copyright"},
        {"share/doc/qelsetup/LICENSE", sourceDirectory() + "/LICENSE"},
        {"lib/cmake/QelSetup/QelSetupConfig.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupConfigVersion.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupTargets.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupFunctions.cmake", ""},
        {"lib/cmake/QelSetup/QelSetupSign.cmake", ""},
        {"share/qelsetup/toolchains/toolchain-i686-w64-mingw32.cmake",
         sourceDirectory() + "/cmake/toolchain-i686-w64-mingw32.cmake"},
        {"share/qelsetup/toolchains/toolchain-x86_64-w64-mingw32.cmake",
         sourceDirectory() + "/cmake/toolchain-x86_64-w64-mingw32.cmake"},
    };
    if (windowsBuildsPresent()) {
        pieces.push_back({"share/qelsetup/stubs/qelsetup-win32.exe", mingwDirectory(32) + "/qelsetup.exe"});
        pieces.push_back({"share/qelsetup/stubs/qelsetup-win64.exe", mingwDirectory(64) + "/qelsetup.exe"});
    }
    for (const Piece& piece : pieces) {
        EXPECT_TRUE(fileExists(prefix + "/" + piece.path)) << piece.path;
        if (!piece.sameAs.empty()) {
            EXPECT_EQ(readBytes(prefix + "/" + piece.path), readBytes(piece.sameAs)) << piece.path;
        }
    }

    // The installed pages lead only to files installed beside them.
    for (const std::string& name : directoryEntries(prefix + "/share/doc/qelsetup")) {
        if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0)
            continue;
        for (const std::string& link : markdownLinks(readText(prefix + "/share/doc/qelsetup/" + name))) {
            if (isRelativeLink(link) && !splitLink(link).path.empty()) {
                EXPECT_TRUE(fileExists(prefix + "/share/doc/qelsetup/" + splitLink(link).path)) << name << ": " << link;
            }
        }
    }

    // The source directory holds the build directories, so one look covers both.
    std::vector<std::string> files = filesUnder(prefix);
    EXPECT_GE(files.size(), pieces.size());
    for (const std::string& file : files) {
        Bytes bytes = readBytes(file);
        for (const std::string& path : {sourceDirectory(), buildDirectory(), mingwDirectory(32), prefix})
            EXPECT_FALSE(holds(bytes, path)) << file << " records " << path;
    }

    // Moved elsewhere, it packs with its own stubs.
    std::string moved = scratch.file("moved/elsewhere");
    ASSERT_EQ(runProcess({"/bin/mkdir", "-p", scratch.file("moved")}).status, 0);
    ASSERT_EQ(rename(prefix.c_str(), moved.c_str()), 0);
    std::string qelpack = moved + "/bin/qelpack";
    EXPECT_EQ(runOrFail({qelpack, "--version"}).output, std::string("qelpack ") + QEL_PROJECT_VERSION + "\n");
    std::vector<std::pair<std::string, std::string>> libraries = {
        {nativeSamplePath("sample_setup"), "qelsetup-posix"}};
    if (windowsBuildsPresent()) {
        libraries.push_back({mingwDirectory(32) + "/samples/sample_setup.dll", "qelsetup-win32.exe"});
        libraries.push_back({mingwDirectory(64) + "/samples/sample_setup.dll", "qelsetup-win64.exe"});
    }
    for (const auto& library : libraries) {
        std::string package = scratch.file("package");
        ProcessResult built = runOrFail({qelpack, "build", "--library", library.first, "-o", package});
        std::string stub = moved + "/share/qelsetup/stubs/" + library.second;
        EXPECT_NE(built.output.find(stub), std::string::npos) << built.output;
        EXPECT_TRUE(startsWith(readBytes(package), settledStub(readBytes(stub)))) << library.first;
        runOrFail({qelpack, "verify", package});
    }
}

} // namespace
