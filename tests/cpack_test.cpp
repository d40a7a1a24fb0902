// The packages CPack makes from this build: the .deb unpacked into a
// scratch root carries a qelpack that packs a 32-bit DLL with its own
// stub, picked without --stub, and the mingw toolchain files; the .tar.gz
// holds the install tree.
#include <dirent.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"

namespace {

// The one file in `directory` whose name ends in `suffix`, or "".
std::string fileEndingIn(const std::string& directory, const std::string& suffix)
{
    std::string found;
    DIR* listing = opendir(directory.c_str());
    while (dirent* entry = listing ? readdir(listing) : nullptr) {
        std::string name = entry->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found = directory + "/" + name;
    }
    if (listing)
        closedir(listing);
    return found;
}

ProcessResult cpack(const std::string& generator, const std::string& output)
{
    return runOrFail({cpackCommand(), "-G", generator, "--config", buildDirectory() + "/CPackConfig.cmake", "-B", output});
}

TEST(Cpack, DebCarriesAQelpackThatPicksItsStub)
{
    if (!windowsBuildsPresent())
        MISSING_PIECE("the Windows builds are missing: the .deb would carry no 32-bit stub");
    ScratchDirectory scratch;
    cpack("DEB", scratch.file("out"));
    std::string deb = fileEndingIn(scratch.file("out"), ".deb");
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(runOrFail({"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version"}).output,
              std::string("Package: qelsetup\nVersion: ") + QEL_PROJECT_VERSION + "\n");
    std::string root = scratch.file("root");
    runOrFail({"/usr/bin/dpkg-deb", "-x", deb, root});
    // Debian's policy: a copyright file, and a Maintainer.
    EXPECT_EQ(readBytes(root + "/usr/share/doc/qelsetup/copyright"), readBytes(sourceDirectory() + "/cmake/deb_copyright"));
    EXPECT_NE(runOrFail({"/usr/bin/dpkg-deb", "-f", deb, "Maintainer"}).output.find("QelSetup developers <"),
              std::string::npos);
    EXPECT_EQ(readBytes(root + "/usr/share/doc/qelsetup/LICENSE"), readBytes(sourceDirectory() + "/LICENSE"));

    std::string package = scratch.file("setup.exe");
    ProcessResult built = runOrFail({root + "/usr/bin/qelpack", "build", "--library",
                                     mingwDirectory(32) + "/samples/sample_setup.dll", "--name", "Setup1.Qel", "-o",
                                     package});
    std::string stub = root + "/usr/share/qelsetup/stubs/qelsetup-win32.exe";
    EXPECT_NE(built.output.find(stub), std::string::npos) << built.output;
    EXPECT_EQ(readBytes(stub), readBytes(mingwDirectory(32) + "/qelsetup.exe"));
    EXPECT_TRUE(startsWith(readBytes(package), settledStub(readBytes(stub))));
    runOrFail({root + "/usr/bin/qelpack", "verify", package});
    for (const char* toolchain : {"toolchain-i686-w64-mingw32.cmake", "toolchain-x86_64-w64-mingw32.cmake"})
        EXPECT_EQ(readBytes(root + "/usr/share/qelsetup/toolchains/" + toolchain),
                  readBytes(sourceDirectory() + "/cmake/" + toolchain));
}

TEST(Cpack, TarballHoldsTheInstallTree)
{
    ScratchDirectory scratch;
    cpack("TGZ", scratch.file("out"));
    std::string tarball = fileEndingIn(scratch.file("out"), ".tar.gz");
    ASSERT_FALSE(tarball.empty());
    std::string listing = runOrFail({"/bin/tar", "-tzf", tarball}).output;
    std::string top = std::string("qelsetup-") + QEL_PROJECT_VERSION + "-Linux/";
    for (const char* path : {"bin/qelpack", "share/qelsetup/stubs/qelsetup-posix", "share/man/man1/qelpack.1",
                             "share/doc/qelsetup/LICENSE",
                             "lib/cmake/QelSetup/QelSetupConfig.cmake",
                             "share/qelsetup/toolchains/toolchain-i686-w64-mingw32.cmake",
                             "share/qelsetup/toolchains/toolchain-x86_64-w64-mingw32.cmake"})
        EXPECT_NE(listing.find(top + path + "\n"), std::string::npos) << path << " missing in:\n" << listing;
}

} // namespace
