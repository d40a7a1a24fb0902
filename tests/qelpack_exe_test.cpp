// qelpack.exe is a Windows program in its own right: it carries version
// information and a manifest (asInvoker, the supported Windows versions,
// long-path awareness), read here with pefile; and it builds, reads,
// verifies and extracts packages at paths past 259 characters under
// wine64, handing such paths to the file calls in the \\?\ form, which
// works whether or not the system enables long paths.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

const char PYTHON[] = "/usr/bin/python3";   // Debian's, which has pefile

// The version strings and the manifest of an image, one "KEY=VALUE" a
// line, then "manifest:" and the manifest's text.
const char READ_RESOURCES[] =
    "import sys, pefile\n"
    "image = pefile.PE(sys.argv[1])\n"
    "for info in image.FileInfo[0]:\n"
    "    for table in getattr(info, 'StringTable', []):\n"
    "        for key, value in sorted(table.entries.items()):\n"
    "            print(key.decode() + '=' + value.decode())\n"
    "for kind in image.DIRECTORY_ENTRY_RESOURCE.entries:\n"
    "    if kind.id == 24:\n"
    "        data = kind.directory.entries[0].directory.entries[0].data.struct\n"
    "        print('manifest:')\n"
    "        print(image.get_data(data.OffsetToData, data.Size).decode())\n";

struct QelpackExe : ::testing::Test {
    ScratchDirectory scratch;

    static void SetUpTestSuite()
    {
        makeWindowsQelpackPrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        if (access(WINE64, X_OK) != 0 || !fileExists(windowsQelpackPath()) || !windowsBuildsPresent())
            MISSING_PIECE("wine64, qelpack.exe or the Windows builds are missing");
    }
};

TEST_F(QelpackExe, CarriesVersionInformationAndAManifest)
{
    if (runProcess({PYTHON, "-c", "import pefile"}).status != 0)
        MISSING_PIECE("pefile is missing (apt-get install python3-pefile)");
    ProcessResult read = runProcess({PYTHON, "-c", READ_RESOURCES, windowsQelpackPath()});
    ASSERT_EQ(read.status, 0) << read.errors;
    std::string version = QEL_PROJECT_VERSION;
    for (const std::string& line : {"FileVersion=" + version, "ProductVersion=" + version,
                                    std::string("OriginalFilename=qelpack.exe"), std::string("ProductName=QelSetup"),
                                    std::string("LegalCopyright=Copyright (C) 2026 the QelSetup authors; zlib licence")})
        EXPECT_NE(read.output.find(line + "\n"), std::string::npos) << line << " missing in:\n" << read.output;
    size_t manifest = read.output.find("manifest:\n");
    ASSERT_NE(manifest, std::string::npos) << read.output;
    for (const char* part : {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                             "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                             "</longPathAware>"})
        EXPECT_NE(read.output.find(part, manifest), std::string::npos) << part;
}

TEST_F(QelpackExe, WorksAtPathsPast259Characters)
{
    // Three folders of 100 characters: the package's path is past 300.
    std::string folder = scratch.path;
    for (char letter : {'d', 'e', 'f'}) {
        folder += "/" + std::string(100, letter);
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    }
    std::string library = folder + "/setup library.dll";
    writeBytes(library, readBytes(mingwDirectory(64) + "/samples/sample_setup.dll"));
    std::string windowsFolder = wineDrivePath(folder);
    ASSERT_GT(windowsFolder.size() + strlen("\\setup.exe"), 300u);
    std::string package = windowsFolder + "\\setup.exe", extracted = windowsFolder + "\\extracted.dll";
    std::string linuxPackage = scratch.file("linux.exe");
    // Both with the codec qelpack chooses: the choice is the same on both hosts.
    ProcessResult builtOnLinux = runQelpack({"build", "--stub", mingwDirectory(64) + "/qelsetup.exe", "--library",
                                             library, "--name", "Setup1.Qel", "-o", linuxPackage});
    ASSERT_EQ(builtOnLinux.status, 0) << builtOnLinux.errors;

    std::vector<std::string> traced = windowsQelpackEnvironment(QEL_WINE_PREFIX);
    for (std::string& setting : traced)
        if (setting.rfind("WINEDEBUG=", 0) == 0)
            setting = "WINEDEBUG=-all,+file";
    ProcessResult built = runUnderWine({WINE64, windowsQelpackPath(), "build", "--library", wineDrivePath(library),
                                        "--name", "Setup1.Qel", "-o", package},
                                       traced);
    ASSERT_EQ(built.status, 0) << built.output;
    EXPECT_TRUE(readBytes(folder + "/setup.exe") == readBytes(linuxPackage)) << "the packages differ";
    // The long paths reach CreateFileW in the \\?\ form, and never
    // without it: the library read and the temporary file made beside the
    // output. Wine's trace doubles each backslash and cuts long strings
    // short, so the folder's start is what is looked for.
    std::string traceForm;
    for (char c : windowsFolder.substr(0, 100))
        traceForm += c == '\\' ? std::string("\\\\") : std::string(1, c);
    size_t prefixed = 0;
    for (size_t at = 0; (at = built.errors.find("CreateFileW L\"\\\\\\\\?\\\\" + traceForm, at)) != std::string::npos;
         at++)
        prefixed++;
    EXPECT_GE(prefixed, 2u);
    EXPECT_EQ(built.errors.find("CreateFileW L\"" + traceForm), std::string::npos);

    ProcessResult info = runWindowsQelpack(QEL_WINE_PREFIX, {"info", package});
    EXPECT_EQ(info.status, 0) << info.errors;
    EXPECT_NE(info.output.find("name           \"Setup1.Qel\""), std::string::npos) << info.output;
    ProcessResult verified = runWindowsQelpack(QEL_WINE_PREFIX, {"verify", package});
    EXPECT_EQ(verified.status, 0) << verified.errors;
    EXPECT_EQ(verified.output, package + ": sound\n");
    ProcessResult extract = runWindowsQelpack(QEL_WINE_PREFIX, {"extract", package, "-o", extracted});
    EXPECT_EQ(extract.status, 0) << extract.errors;
    EXPECT_TRUE(readBytes(folder + "/extracted.dll") == readBytes(library));
}

} // namespace
