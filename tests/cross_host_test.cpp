// One packer, two hosts, the same bytes: the same inputs through qelpack on
// Linux and qelpack.exe under wine64 give the same package, byte for byte,
// for each stub (the two Windows stubs picked by the library's machine, the
// POSIX one given with --stub), encoder, stored name and resource option;
// and info --json and verify --json print the same bytes, exit status
// included, for sound, forced and damaged packages, for stored names in
// any script (read back by Python's JSON parser as the characters they
// hold) and for a file that is no package. The JSON names no file (a finding about the library says
// "the payload"), so it is compared whole, line end included; the text
// outputs name paths, each host in its own form, and are left out.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

struct CrossHost : ::testing::Test {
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
    ProcessResult qelpackExe(const Texts& arguments)
    {
        return runWindowsQelpack(QEL_WINE_PREFIX, arguments);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        writeBytes(scratch.file(name), Bytes(text.begin(), text.end()));
        return scratch.file(name);
    }
};

// A stored name as Python's JSON parser reads info --json: the UTF-8 of
// "name", then "nameBytes", in hexadecimal.
std::string parsedName(const std::string& json)
{
    ProcessResult result = runProcess({"/usr/bin/python3", "-c",
                                       "import json, sys; o = json.loads(sys.argv[1]); "
                                       "print(o['name'].encode().hex(), o['nameBytes'])",
                                       json});
    return result.status == 0 ? result.output : "unparsable: " + json + result.errors;
}

std::string hexDigits(const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}

std::string joined(const Texts& texts)
{
    std::string line;
    for (const std::string& text : texts)
        line += text + " ";
    return line;
}

TEST_F(CrossHost, TheSameInputsGiveTheSamePackage)
{
    std::string icon = scratch.file("several.ico");
    runOrFail({"/usr/bin/python3", sourceDirectory() + "/tests/support/make_test_icon.py", icon});
    std::string manifest = write("own.manifest",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                                 "<description>Своё 自分</description></assembly>\n");
    std::string win32 = mingwDirectory(32) + "/samples/", win64 = mingwDirectory(64) + "/samples/";
    Texts versionStrings;
    for (const char* entry : {"ProductName=Продукт 製品", "FileDescription=Setup", "CompanyName=Example Ltd.",
                              "LegalCopyright=© 2026", "ProductVersion=4.1", "FileVersion=4.1.0.7",
                              "OriginalFilename=setup.exe", "InternalName=setup", "Comments=\"quoted\""})
        versionStrings.insert(versionStrings.end(), {"--version-info", entry});
    struct Case {
        std::string library;
        Texts options;
    };
    std::vector<Case> cases = {
        {win32 + "sample_setup.dll", {"--name", "Setup1.Qel"}},
        {win32 + "sample_setup.dll", {"--codec", "lzma", "--name", "Setup1.Qel"}},
        {win64 + "recording_setup.dll", {"--codec", "LZMA", "--fast"}},
        {win64 + "sample_setup.dll", {}},
        {win64 + "recording_setup.dll", {"--fast", "--name", "Setup Files (x64).Qel"}},
        {nativeSamplePath("sample_setup"), {"--stub", nativeStubPath(), "--name", "Setup1.Qel"}},
        {win64 + "no_entry_setup.dll", {"--force"}},
        {win32 + "dependent_setup.dll", {"--force", "--icon", icon, "--execution-level", "asInvoker"}},
        {win64 + "reading_setup.dll", versionStrings},
        {win64 + "sample_setup.dll", {"--manifest", manifest, "--name", "Setup1.Qel", "--fast"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library + " " + joined(c.options));
        std::string linuxPackage = scratch.file("linux.pkg"), windowsPackage = scratch.file("windows.pkg");
        Texts build = {"build", "--library", c.library};
        build.insert(build.end(), c.options.begin(), c.options.end());
        Texts linuxBuild = build, windowsBuild = build;
        linuxBuild.insert(linuxBuild.end(), {"-o", linuxPackage});
        windowsBuild.insert(windowsBuild.end(), {"-o", windowsPackage});
        ProcessResult onLinux = runQelpack(linuxBuild);
        ProcessResult onWindows = qelpackExe(windowsBuild);
        ASSERT_EQ(onLinux.status, 0) << onLinux.errors;
        ASSERT_EQ(onWindows.status, 0) << onWindows.errors;
        Bytes packed = readBytes(linuxPackage);
        EXPECT_GT(packed.size(), 0u);
        EXPECT_TRUE(readBytes(windowsPackage) == packed) << "the packages differ";
        // Each reads the other's package as its own.
        for (const std::string& package : {linuxPackage, windowsPackage})
            for (const char* command : {"info", "verify"}) {
                ProcessResult fromLinux = runQelpack({command, "--json", package});
                ProcessResult fromWindows = qelpackExe({command, "--json", package});
                EXPECT_EQ(fromWindows.output, fromLinux.output) << command;
                EXPECT_EQ(fromWindows.status, fromLinux.status) << command;
            }
    }
}

TEST_F(CrossHost, JsonIsTheSameForEveryKindOfPackage)
{
    std::string sound = scratch.file("sound.exe");
    buildPackage(mingwDirectory(64) + "/qelsetup.exe", mingwDirectory(64) + "/samples/sample_setup.dll", sound,
                 {"--name", "Setup1.Qel"});
    Bytes soundBytes = readBytes(sound);
    struct Case {
        std::string name;
        TrailerEdit edit;
        size_t cut;   // bytes cut off the end
    };
    std::vector<Case> cases(6);
    cases[0].name = "sound";
    cases[1].name = "reserved";
    cases[1].edit.reserved = 7;
    cases[2].name = "payload-end";
    cases[2].edit.payloadEnd = 100;
    cases[3].name = "name-offset";
    cases[3].edit.nameOffset = (long long)soundBytes.size() - 30;
    cases[4].name = "payload-offset";
    cases[4].edit.payloadOffset = (long long)soundBytes.size();
    cases[5].name = "truncated";
    cases[5].cut = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string package = scratch.file(c.name + ".exe");
        writeBytes(package, Bytes(soundBytes.begin(), soundBytes.end() - (long)c.cut));
        if (c.cut == 0)
            editTrailer(package, c.edit);
        for (const char* command : {"info", "verify"}) {
            ProcessResult fromLinux = runQelpack({command, "--json", package});
            ProcessResult fromWindows = qelpackExe({command, "--json", package});
            EXPECT_EQ(fromWindows.output, fromLinux.output) << command;
            EXPECT_EQ(fromWindows.status, fromLinux.status) << command;
        }
    }
}

TEST_F(CrossHost, JsonNamesReadBackAsStored)
{
    std::string stub = mingwDirectory(64) + "/qelsetup.exe", library = mingwDirectory(64) + "/samples/sample_setup.dll";
    struct Case {
        std::string name;
        bool planted;        // written with the format's own layout: build refuses the name
        std::string text;    // the characters the parser reads, in UTF-8
    };
    for (const Case& c : std::vector<Case>{
             {"\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0.Qel", false, ""},
             {"\xE8\xA8\xAD\xE5\xAE\x9A\xF0\x9F\x98\x80.Qel", true, ""},
             {"Setup\xE9.Qel", true, "Setup\xEF\xBF\xBD.Qel"}}) {
        SCOPED_TRACE(hexDigits(c.name));
        std::string package = scratch.file("named.exe");
        if (c.planted)
            writeBytes(package, packageBytes(readBytes(stub), readBytes(library), c.name.c_str()));
        else
            buildPackage(stub, library, package, {"--code-page", "utf-8", "--name", c.name});
        ProcessResult fromLinux = runQelpack({"info", "--json", package});
        ProcessResult fromWindows = qelpackExe({"info", "--json", package});
        EXPECT_EQ(fromWindows.output, fromLinux.output);
        std::string text = c.text.empty() ? c.name : c.text;
        EXPECT_EQ(parsedName(fromWindows.output), hexDigits(text) + " " + hexDigits(c.name) + "\n");
    }
}

} // namespace
