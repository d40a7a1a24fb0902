// The stubs are reproducible: built again from the same sources in another
// build directory, each image is byte for byte the same. Nothing of the
// build's paths or time gets into them (the Windows link leaves the
// timestamp out; the images carry no debugging information).
#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"

namespace {

// Configures the source tree in `build` with `options` and builds the stub.
std::string buildStub(const std::string& build, const std::vector<std::string>& options)
{
    std::vector<std::string> configure = {cmakeCommand(), "-S", sourceDirectory(), "-B", build};
    configure.insert(configure.end(), options.begin(), options.end());
    runOrFail(configure);
    runOrFail({cmakeCommand(), "--build", build, "--target", "qelsetup"});
    return build;
}

TEST(ReproducibleStub, PosixStubIsTheSameAsTheBuildsOwn)
{
    ScratchDirectory scratch;
    std::string build = buildStub(scratch.file("a/much/longer/build/directory"),
                                  {"-DCMAKE_BUILD_TYPE=" QEL_BUILD_TYPE, "-DCMAKE_CXX_COMPILER=" QEL_CXX_COMPILER,
                                   "-DCMAKE_C_COMPILER=" QEL_C_COMPILER, "-DBUILD_TESTING=OFF",
                                   "-DQEL_BENCHMARKS=OFF", "-DQEL_WINDOWS_STUBS=OFF"});
    Bytes image = readBytes(build + "/qelsetup");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image, readBytes(nativeStubPath()));
}

TEST(ReproducibleStub, WindowsStubsAreTheSameAsTheBuildsOwn)
{
    if (!windowsBuildsPresent())
        MISSING_PIECE("the Windows builds to compare with are missing");
    ScratchDirectory scratch;
    for (int bits : {32, 64}) {
        std::string toolchain = sourceDirectory() + (bits == 32 ? "/cmake/toolchain-i686-w64-mingw32.cmake"
                                                                : "/cmake/toolchain-x86_64-w64-mingw32.cmake");
        std::string build = buildStub(scratch.file("elsewhere-" + std::to_string(bits)),
                                      {"-DCMAKE_TOOLCHAIN_FILE=" + toolchain, "-DCMAKE_BUILD_TYPE=MinSizeRel"});
        EXPECT_EQ(readBytes(build + "/qelsetup.exe"), readBytes(mingwDirectory(bits) + "/qelsetup.exe")) << bits;
    }
}

} // namespace
