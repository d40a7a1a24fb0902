// Packages with each of qelpack's resource options run under wine64 (the
// 64-bit twin of the stub, in a Wine prefix of this test's own), and Wine
// reads the manifest they carry: it parses it at start-up, and a manifest
// it cannot read stops the program before the stub runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";

std::string prefixPath()
{
    return QEL_WINE_PREFIX;
}

std::vector<std::string> wineEnvironment(const std::string& debug)
{
    return {"WINEPREFIX=" + prefixPath(), "WINEDEBUG=" + debug, "DISPLAY="};
}

struct WineResources : ::testing::Test {
    ScratchDirectory scratch;
    std::string build64;
    std::string package;

    static void SetUpTestSuite()
    {
        makeWinePrefix(prefixPath());
    }
    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        package = scratch.file("setup.exe");
    }
    void build(const std::vector<std::string>& options)
    {
        buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/recording_setup.dll", package, options);
    }
    // Runs the package with Wine's manifest reading traced, and Wine's
    // error messages kept, so that a run that fails says why (and whether
    // the prefix's server went under it); its standard error.
    ProcessResult run()
    {
        unlink(scratch.file("setup-calls.log").c_str());
        return runUnderWine({WINE64, package}, wineEnvironment("-all,+actctx,err+all"));
    }
    bool setupRan() const
    {
        return readText(scratch.file("setup-calls.log")) == "Setup " + wineDrivePath(package) + "\n";
    }
    std::string write(const std::string& name, const std::string& text) const
    {
        writeBytes(scratch.file(name), Bytes(text.begin(), text.end()));
        return scratch.file(name);
    }
};

// True when Wine's trace shows it looked for the manifest of the package
// (named setup.exe), parsed it, and found nothing to complain about.
bool parsedOwnManifest(const std::string& trace)
{
    size_t at = 0;
    for (const std::string& line : linesOf(trace)) {
        at += line.size() + 1;
        if (line.find("looking for res #0001 in module") != std::string::npos &&
            line.find("setup.exe\"") != std::string::npos)
            return trace.find("parse_assembly_elem", at) != std::string::npos &&
                   trace.find("fixme:actctx", at) == std::string::npos;
    }
    return false;
}

TEST_F(WineResources, PackageWithEachOptionRuns)
{
    std::string icon = scratch.file("test.ico");
    ASSERT_EQ(runProcess({PYTHON, std::string(QEL_SOURCE_DIR) + "/tests/support/make_test_icon.py", icon}).status, 0);
    std::string manifest = write("own.manifest",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                                 "  <assemblyIdentity type=\"win32\" name=\"Example.Setup\" version=\"1.0.0.0\"/>\n"
                                 "</assembly>\n");
    struct Case {
        std::vector<std::string> options;
        bool manifest;
    } cases[] = {
        {{"--icon", icon}, false},
        {{"--version-info", "ProductName=Example", "--version-info", "FileVersion=1.2.3"}, false},
        {{"--execution-level", "asInvoker"}, true},
        {{"--execution-level", "highestAvailable"}, true},
        {{"--execution-level", "requireAdministrator"}, true},
        {{"--manifest", manifest}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        build(c.options);
        ProcessResult result = run();
        EXPECT_EQ(result.status, 0) << result.errors.substr(0, 4000);
        EXPECT_TRUE(setupRan()) << result.errors.substr(0, 2000);
        EXPECT_EQ(parsedOwnManifest(result.errors), c.manifest) << result.errors.substr(0, 4000);
    }
}

// The manifest's data entry pointed past the image (the bytes patched after
// qelpack wrote them): Wine fails reading it while it starts the process,
// and the stub never runs.
TEST_F(WineResources, UnreadableManifestStopsTheStart)
{
    build({"--execution-level", "asInvoker"});
    ASSERT_EQ(run().status, 0);
    ASSERT_TRUE(setupRan());
    ProcessResult entry = runProcess(
        {PYTHON, std::string(QEL_SOURCE_DIR) + "/tests/support/read_pe_resources.py", "--manifest-entry", package});
    ASSERT_EQ(entry.status, 0) << entry.errors;
    size_t at = std::stoul(entry.output);
    Bytes bytes = readBytes(package);
    ASSERT_LT(at + 4, bytes.size());
    const uint32_t pastTheImage = 0x7FF00000;
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (unsigned char)(pastTheImage >> 8 * i);
    writeBytes(package, bytes);
    ProcessResult result = run();
    EXPECT_NE(result.status, 0);
    EXPECT_FALSE(setupRan());
    EXPECT_NE(result.errors.find("looking for res #0001 in module"), std::string::npos);
}

} // namespace
