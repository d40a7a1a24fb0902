// qelpack.exe does under wine64, as a real process, what qelpack does on
// Linux, with the library, the output, the icon and the manifest in folders
// and under names in Cyrillic and CJK, outside the ANSI code page Wine runs
// in (1252): build (plain, --fast, --sync and each resource option), info,
// verify and extract, with --json; the refusals, with their messages and
// exit statuses, writing nothing; and failures that leave an existing
// output as it was, with no temporary file beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

// verify --json on a sound package of this qelpack's 64-bit stub: how it
// begins, and what it says of the stub.
const char SOUND_JSON_START[] =
    "{\"sound\": true, \"verdict\": \"sound\", \"exitStatus\": 0, \"findings\": [], \"unvouched\": [], ";
const char KNOWN_STUB_JSON[] = "\"known\": true, \"name\": \"qelsetup-win64.exe\", \"release\": null}}\n";

struct WineQelpack : ::testing::Test {
    ScratchDirectory scratch;
    std::string inputs, outputs;   // the folders, on this machine's side
    std::string library;

    static void SetUpTestSuite()
    {
        makeWindowsQelpackPrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        if (access(WINE64, X_OK) != 0 || !fileExists(windowsQelpackPath()) || !windowsBuildsPresent())
            MISSING_PIECE("wine64, qelpack.exe or the Windows builds are missing");
        inputs = scratch.file("Загрузки 下载");
        outputs = scratch.file("配布 Выпуск");
        ASSERT_EQ(mkdir(inputs.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(outputs.c_str(), 0755), 0);
        library = inputs + "/библиотека 图书馆.dll";
        writeBytes(library, readBytes(mingwDirectory(64) + "/samples/sample_setup.dll"));
    }
    ProcessResult qelpackExe(const Texts& arguments)
    {
        return runWindowsQelpack(QEL_WINE_PREFIX, arguments);
    }
    std::string input(const std::string& name, const Bytes& bytes)
    {
        writeBytes(inputs + "/" + name, bytes);
        return inputs + "/" + name;
    }
};

std::string text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The resource types wrestool lists in a file.
std::string resourceTypes(const std::string& file)
{
    return runOrFail({"/usr/bin/wrestool", "-l", file}).output;
}

TEST_F(WineQelpack, BuildsWithEachOptionAndReadsItsPackageBack)
{
    if (access("/usr/bin/wrestool", X_OK) != 0)
        MISSING_PIECE("wrestool (icoutils) is missing");
    std::string icon = input("значок 图标.ico", readBytes(std::string(QEL_SOURCE_DIR) + "/examples/example.ico"));
    std::string manifest = input(
        "マニフェスト.manifest",
        bytesOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>\n"));
    struct Case {
        Texts options;
        std::string resourceType;   // what wrestool must list ("" for none)
        bool windowsPaths;          // the paths given as Wine names them (Z:\...)
    };
    for (const Case& c : std::vector<Case>{
             {{}, "", false},
             {{"--fast"}, "", true},
             {{"--sync"}, "", false},
             {{"--icon", icon}, "--type=14", true},
             {{"--version-info", "ProductName=Продукт 製品", "--version-info", "FileVersion=4.1.0.7"}, "--type=16",
              false},
             {{"--execution-level", "requireAdministrator"}, "--type=24", false},
             {{"--manifest", manifest}, "--type=24", true}}) {
        std::string options;
        for (const std::string& option : c.options)
            options += option + " ";
        SCOPED_TRACE(options);
        auto named = [&](const std::string& path) { return c.windowsPaths ? wineDrivePath(path) : path; };
        std::string package = outputs + "/установка 安装.exe";
        Texts build = {"build", "--library", named(library), "--name", "Setup1.Qel", "-o", named(package)};
        for (const std::string& option : c.options)
            build.push_back(option.find('/') == 0 ? named(option) : option);
        ProcessResult built = qelpackExe(build);
        ASSERT_EQ(built.status, 0) << built.errors;
        EXPECT_EQ(built.errors, "");
        EXPECT_EQ(built.output.find(named(package) + ": " + std::to_string(fileSize(package)) + " bytes\n"), 0u)
            << built.output;
        EXPECT_NE(built.output.find(wineDrivePath(mingwDirectory(64)) + "\\stubs\\qelsetup-win64.exe"),
                  std::string::npos)
            << built.output;
        EXPECT_EQ(directoryEntries(outputs), Texts{"установка 安装.exe"});
        if (!c.resourceType.empty()) {
            EXPECT_NE(resourceTypes(package).find(c.resourceType), std::string::npos) << resourceTypes(package);
        }

        ProcessResult verified = qelpackExe({"verify", "--json", named(package)});
        EXPECT_EQ(verified.status, 0);
        EXPECT_EQ(verified.output.find(SOUND_JSON_START), 0u) << verified.output;
        EXPECT_NE(verified.output.find(KNOWN_STUB_JSON), std::string::npos) << verified.output;
        ProcessResult info = qelpackExe({"info", named(package)});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.output.find("name           \"Setup1.Qel\"\n"), std::string::npos) << info.output;
        ProcessResult json = qelpackExe({"info", "--json", named(package)});
        EXPECT_EQ(json.status, 0);
        EXPECT_NE(json.output.find("\"fileSize\": " + std::to_string(fileSize(package)) + ", "), std::string::npos)
            << json.output;

        std::string extracted = outputs + "/извлечено 抽出.dll";
        ProcessResult unpacked = qelpackExe({"extract", named(package), "-o", named(extracted), "--sync"});
        EXPECT_EQ(unpacked.status, 0) << unpacked.errors;
        EXPECT_EQ(readBytes(extracted), readBytes(library));
        ASSERT_EQ(unlink(extracted.c_str()), 0);
        ASSERT_EQ(unlink(package.c_str()), 0);
    }
}

TEST_F(WineQelpack, RefusesWhatQelpackRefusesAndWritesNothing)
{
    std::string out = outputs + "/установка.exe";
    std::string missing = inputs + "/нет 无.dll";
    std::string noEntry = input("без точки входа.dll", readBytes(mingwDirectory(64) + "/samples/no_entry_setup.dll"));
    std::string notIcon = input("не значок.ico", bytesOf("hi\n"));
    std::string package = inputs + "/пакет 包.exe";
    buildPackage(mingwDirectory(64) + "/qelsetup.exe", library, package, {"--name", "Setup1.Qel"});
    std::string damaged = inputs + "/повреждён 损坏.exe";
    writeBytes(damaged, readBytes(package));
    TrailerEdit edit;
    edit.reserved = 7;
    editTrailer(damaged, edit);

    struct Case {
        Texts arguments;
        int status;
        std::string said;   // on standard error, or on standard output for verify's findings
    };
    for (const Case& c : std::vector<Case>{
             {{}, 2, "qelpack: no command given\nusage: qelpack build"},
             {{"pack", library}, 2, "qelpack: unknown command pack\n"},
             {{"build", "--library", library}, 2, "qelpack: build needs -o OUT\n"},
             {{"build", "--library", library, "--version-info", "Colour=red", "-o", out}, 2, "Colour"},
             {{"build", "--library", missing, "-o", out}, 1,
              "qelpack: cannot open " + missing + ": there is no such file; check its name and its folder (the system "
              "says: "},
             {{"build", "--library", noEntry, "-o", out}, 1,
              "qelpack: " + noEntry + " exports no entry named \"Setup\"\n(--force, or FORCE in qelsetup_add_package, packs it anyway, into a package that will not run)\n"},
             {{"build", "--library", library, "--name", "a\\b", "-o", out}, 1, "path separator"},
             {{"build", "--library", library, "--icon", notIcon, "-o", out}, 1,
              "qelpack: " + notIcon + ": not a usable .ico file"},
             {{"build", "--stub", package, "--library", library, "-o", out}, 1,
              "qelpack: " + package + ": the stub is already a package\n"},
             {{"info", library}, 1, "qelpack: " + library + ": not a package ("},
             {{"extract", library, "-o", out}, 1, "qelpack: " + library + ": not a package ("},
             {{"verify", damaged}, 1, damaged + ": the reserved field holds 7, not 0\n"},
             {{"verify", "--json", damaged}, 1,
              "{\"sound\": false, \"verdict\": \"damaged\", \"exitStatus\": 1, \"findings\": [\"the reserved field holds 7, "
              "not 0\"], \"unvouched\": [], "}}) {
        std::string command;
        for (const std::string& argument : c.arguments)
            command += argument + " ";
        SCOPED_TRACE(command);
        ProcessResult result = qelpackExe(c.arguments);
        EXPECT_EQ(result.status, c.status);
        std::string said = c.arguments.size() && c.arguments[0] == "verify" ? result.output : result.errors;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(directoryEntries(outputs), Texts{});
    }
}

TEST_F(WineQelpack, FailureLeavesTheEarlierOutputAsItWas)
{
    std::string earlier = outputs + "/установка 安装.exe";
    writeBytes(earlier, bytesOf("the earlier package\n"));
    std::string noEntry = input("без точки входа.dll", readBytes(mingwDirectory(64) + "/samples/no_entry_setup.dll"));
    std::string directory = outputs + "/папка 文件夹.exe";
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    Texts before = directoryEntries(outputs);

    struct Case {
        Texts arguments;
        std::string said;
    };
    for (const Case& c : std::vector<Case>{
             {{"build", "--library", noEntry, "-o", earlier}, "exports no entry named \"Setup\""},
             {{"extract", library, "-o", earlier, "--sync"}, "not a package"},
             {{"build", "--library", library, "-o", directory, "--sync"}, "qelpack: cannot write " + directory + ": "},
             {{"build", "--library", library, "-o", wineDrivePath(outputs) + "\\нет 无\\установка.exe"},
              "qelpack: cannot write " + wineDrivePath(outputs) + "\\нет 无\\установка.exe: the folder " +
                  wineDrivePath(outputs) + "\\нет 无 does not exist; create it first"}}) {
        std::string command;
        for (const std::string& argument : c.arguments)
            command += argument + " ";
        SCOPED_TRACE(command);
        ProcessResult result = qelpackExe(c.arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find(c.said), std::string::npos) << result.errors;
        EXPECT_EQ(directoryEntries(outputs), before);
        EXPECT_EQ(text(readBytes(earlier)), "the earlier package\n");
        EXPECT_EQ(directoryEntries(directory), Texts{});
    }

    // A run that succeeds replaces it whole.
    ProcessResult built = qelpackExe({"build", "--library", library, "-o", earlier, "--sync"});
    EXPECT_EQ(built.status, 0) << built.errors;
    EXPECT_EQ(directoryEntries(outputs), before);
    EXPECT_EQ(qelpackExe({"verify", earlier}).status, 0);
}

} // namespace
