// A package runs from any folder: one named in a script outside the ANSI
// code page, with a character a plain conversion turns into a look-alike,
// with a backslash byte inside a double-byte character, one whose path is
// too long for a 256-byte buffer; and with a temporary directory outside
// the code page or too long. The 64-bit stub runs under wine64;
// its library (reading_setup) opens the path it was handed and logs what
// it read, and Wine's relay log shows how the stub opened the package and
// where it loaded the library from.
//
// What Wine 8 does here, found with small probe programs:
// - Wine's ANSI code page follows the Unix locale: 1252 under en_US.UTF-8,
//   1251 under ru_RU.UTF-8, 932 under ja_JP.UTF-8, UTF-8 (65001) under
//   hi_IN.UTF-8, and it names Unix files in UTF-8. The build machine generates none of these locales (Wine then
//   falls back to the C locale, where non-ASCII file names come out
//   garbled), so the suite compiles them with localedef into a directory of
//   its own and points LOCPATH at it. The library logs the code page it
//   sees, and each case holds it to the one its expected path is in.
// - GetShortPathNameW gives each component that is no legal 8.3 name a
//   made-up one: its first characters, '_' for each that is not allowed or
//   not ASCII, '~' and three characters of a hash of the long name
//   ("Загрузки" is "____~LN4", "a-rather-long-folder-name-for-testing-01"
//   "A-RA~D0X"); legal 8.3 names ("level-01") are kept. These short names
//   are ASCII and convert exactly, so a package in a folder outside the
//   code page hands over its short form.
// - The one place without short names is Wine's own prefix reached through
//   Z:, which Wine leaves out of directory listings: GetShortPathNameW
//   fails there, and only there does the stub hand over the lossy form.
// - Wine does not pass the Unix TEMP and TMP on (the prefix's own stand);
//   cmd's `set` does. GetTempPathW gives at most 259 characters (none
//   for a longer TEMP).
#include <iconv.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

const uint64_t IMAGE_BASE = 0x140000000;   // the 64-bit stub's image base

// A Unix locale Wine runs under, and the ANSI code page it gives Wine.
struct Locale {
    const char* name;
    unsigned codePage;
    const char* charset;   // the code page's name for iconv
};
const Locale ENGLISH = {"en_US.UTF-8", 1252, "CP1252"};
const Locale RUSSIAN = {"ru_RU.UTF-8", 1251, "CP1251"};
const Locale JAPANESE = {"ja_JP.UTF-8", 932, "CP932"};
const Locale HINDI = {"hi_IN.UTF-8", 65001, "UTF-8"};   // a locale without an ANSI code page

typedef std::vector<std::string> Texts;

std::string prefixPath()
{
    return std::string(QEL_WINE_PREFIX);
}

// The folders of the package cases (C:\paths) and of the temporary
// directories (C:\temp), on the Linux side.
std::string pathsRoot()
{
    return prefixPath() + "/drive_c/paths";
}
std::string tempRoot()
{
    return prefixPath() + "/drive_c/temp";
}
// The locales the suite compiles for Wine.
std::string localeDirectory()
{
    return prefixPath() + "-locales";
}

// "<stem>01" to "<stem><count>".
Texts numbered(const std::string& stem, int count)
{
    Texts names;
    for (int i = 1; i <= count; i++)
        names.push_back(stem + (i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

// The folders joined, each after a `separator`.
std::string joined(const Texts& folders, const char* separator)
{
    std::string path;
    for (const std::string& folder : folders)
        path += separator + folder;
    return path;
}

// A UTF-8 path as the relay log prints a wide string: a backslash doubled,
// a character outside printable ASCII as a backslash and four hex digits.
std::string relayText(const std::string& utf8)
{
    std::string text;
    for (size_t i = 0; i < utf8.size();) {
        unsigned c = (unsigned char)utf8[i], extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        c &= extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
        for (i++; extra > 0; extra--, i++)
            c = c << 6 | ((unsigned char)utf8[i] & 0x3F);
        char escaped[8];
        snprintf(escaped, sizeof(escaped), "\\%04x", c);
        text += c == '\\' ? "\\\\" : c >= ' ' && c < 0x7F ? std::string(1, (char)c) : escaped;
    }
    return text;
}

// `utf8` in the code page named `charset`; "(not in <charset>)" when it
// does not convert.
std::string inCodePage(const std::string& utf8, const char* charset)
{
    iconv_t converter = iconv_open(charset, "UTF-8");
    if (converter == (iconv_t)-1)
        return std::string("(no ") + charset + ")";
    std::string input = utf8, output(utf8.size() * 4, '\0');
    char *in = &input[0], *out = &output[0];
    size_t inLeft = input.size(), outLeft = output.size();
    size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    if (done == (size_t)-1)
        return std::string("(not in ") + charset + ")";
    output.resize(output.size() - outLeft);
    return output;
}

std::string regexEscaped(const std::string& text)
{
    return std::regex_replace(text, std::regex("[\\\\^$.|?*+()\\[\\]{}]"), "\\$&");
}

void makeDirectories(const std::string& path)
{
    std::string command = "mkdir -p '" + path + "'";
    ASSERT_EQ(system(command.c_str()), 0) << command;
}

// The lines of a relay log that are Wine's own messages, not calls.
std::string wineMessages(const std::string& relay)
{
    std::string messages;
    for (const std::string& line : linesOf(readText(relay)))
        if (line.find(":Call ") == std::string::npos && line.find(":Ret ") == std::string::npos)
            messages += line + "\n";
    return messages;
}

struct WinePaths : ::testing::Test {
    ScratchDirectory scratch;
    std::string build64;

    // Wine in `locale`, with its own prefix.
    static Texts wineEnvironment(const Locale& locale)
    {
        return {"WINEPREFIX=" + prefixPath(), "DISPLAY=", "LOCPATH=" + localeDirectory(),
                std::string("LANG=") + locale.name, "LC_ALL=", "LC_CTYPE=", "LC_MESSAGES="};
    }
    static bool localeCompiled(const Locale& locale)
    {
        return fileExists(localeDirectory() + "/" + locale.name + "/LC_CTYPE");
    }
    static void SetUpTestSuite()
    {
        mkdir(localeDirectory().c_str(), 0755);
        for (const Locale& locale : {ENGLISH, RUSSIAN, JAPANESE, HINDI}) {
            std::string source = std::string(locale.name).substr(0, 5);
            if (!localeCompiled(locale))
                runProcess({"/usr/bin/localedef", "-i", source, "-f", "UTF-8",
                            localeDirectory() + "/" + locale.name});
        }
        makeWinePrefix(prefixPath(), wineEnvironment(ENGLISH));
    }
    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/samples/reading_setup.dll"))
            MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
        for (const Locale& locale : {ENGLISH, RUSSIAN, JAPANESE, HINDI})
            if (!localeCompiled(locale))
                MISSING_PIECE("localedef could not compile " << locale.name << " (apt-get install locales)");
        clearFolders();
    }
    void TearDown() override
    {
        if (!build64.empty())
            clearFolders();
    }
    void clearFolders() const
    {
        std::string command = "rm -rf '" + pathsRoot() + "' '" + tempRoot() + "'";
        if (system(command.c_str()) != 0)
            ADD_FAILURE() << command;
    }

    // A package of reading_setup in `folder` (on the Linux side) with the
    // file it names beside it: Setup1.Qel, holding "Setup1.Qel in <name>".
    void placePackage(const std::string& folder, const std::string& name, const std::string& package = "setup.exe",
                      const Texts& options = {}, const std::string& stored = "Setup1.Qel")
    {
        makeDirectories(folder);
        Texts arguments = {"--name", stored};
        arguments.insert(arguments.end(), options.begin(), options.end());
        buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/reading_setup.dll", folder + "/" + package,
                     arguments);
        std::string content = stored + " in " + name + "\n";
        writeBytes(folder + "/" + stored, Bytes(content.begin(), content.end()));
    }

    // Runs the package at the Windows path `package` in `locale`; through
    // cmd with TEMP and TMP set to `temp` when that is given.
    std::vector<RelayCall> run(const std::string& package, const Locale& locale, const std::string& temp = "")
    {
        std::string relay = scratch.file("relay.log");
        Texts command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$QEL_RELAY_LOG\"", WINE64};
        if (temp.empty())
            command.push_back(package);
        else
            command.insert(command.end(),
                           {"cmd", "/c", "set TEMP=" + temp + "&& set TMP=" + temp + "&& " + package});
        Texts environment = wineEnvironment(locale);
        environment.insert(environment.end(), {"WINEDEBUG=-all,+relay", "QEL_RELAY_LOG=" + relay,
                                               "QEL_SETUP_LOG=" + wineDrivePath(scratch.file("setup.log"))});
        int status = runUnderWine(command, environment).status;
        // Once in a CI run, cmd ended with 49 before starting the package,
        // on a loaded machine, and did not again in many tries: such a run
        // is told, with Wine's own messages, and made once more.
        if (status != 0 && !temp.empty() && relayStubCalls(relay, IMAGE_BASE).empty()) {
            printf("cmd ended with %d before the package started; Wine said:\n%s\nrunning it once more\n", status,
                   wineMessages(relay).c_str());
            unlink(scratch.file("setup.log").c_str());
            status = runProcess(command, environment).status;
        }
        EXPECT_EQ(status, 0) << wineMessages(relay);
        std::vector<RelayCall> calls = relayStubCalls(relay, IMAGE_BASE);
        unlink(relay.c_str());
        return calls;
    }
    std::string setupLog() const { return readText(scratch.file("setup.log")); }
};

// The arguments of each call the stub made to `function`.
Texts argumentsOf(const std::vector<RelayCall>& calls, const std::string& function)
{
    Texts arguments;
    for (const RelayCall& call : calls)
        if (call.function == function)
            arguments.push_back(call.arguments);
    return arguments;
}

const Texts SOUND_ROAD = {"load", "entry", "free", "delete", "remove directory", "exit"};

// The package's folder, the path the stub opens it by and the path Setup
// is handed (each after the root; none when the package cannot be opened).
struct FolderCase {
    const char* what;
    Locale locale;
    Texts folders;              // under C:\paths
    bool throughZ;              // started by its Z: path inside Wine's prefix
    std::string opened;
    std::string handedOver;     // in UTF-8 here, in the locale's code page for Setup
    bool readable;              // the library opens the stored file by that path
    std::string lookalike = ""; // a folder of that name holds another Setup1.Qel
    std::string package = "setup.exe";
};

TEST_F(WinePaths, PackageRunsFromAnyFolder)
{
    const std::string deepShort = "\\A-RA~D0X\\A-RA~F0M\\A-RA~H0F\\A-RA~J10\\A-RA~L1T\\A-RA~N1I";
    const std::vector<FolderCase> cases = {
        {"Cyrillic in 1252: the short form", ENGLISH, {"Загрузки"}, false, "\\Загрузки\\setup.exe",
         "\\____~LN4\\Setup1.Qel", true},
        {"Greek in 1252: the short form", ENGLISH, {"Λήψεις"}, false, "\\Λήψεις\\setup.exe", "\\____~IUK\\Setup1.Qel",
         true},
        {"Chinese in 1252: the short form", ENGLISH, {"下载"}, false, "\\下载\\setup.exe", "\\__~~~BKR\\Setup1.Qel",
         true},
        // A plain conversion gives the look-alike "Lódz", another folder.
        {"best-fit look-alike in 1252: the short form", ENGLISH, {"Łódź"}, false, "\\Łódź\\setup.exe",
         "\\__D_~1WW\\Setup1.Qel", true, "Lódz"},
        {"accents in 1252: the ANSI form", ENGLISH, {"Téléchargements"}, false, "\\Téléchargements\\setup.exe",
         "\\Téléchargements\\Setup1.Qel", true},
        {"no short name: the lossy form", ENGLISH, {"Загрузки"}, true, "\\Загрузки\\setup.exe",
         "\\????????\\Setup1.Qel", false},
        {"Cyrillic in 1251: the ANSI form", RUSSIAN, {"Загрузки"}, false, "\\Загрузки\\setup.exe",
         "\\Загрузки\\Setup1.Qel", true},
        {"Greek in 1251: the short form", RUSSIAN, {"Λήψεις"}, false, "\\Λήψεις\\setup.exe",
         "\\____~IUK\\Setup1.Qel", true},
        {"Japanese in 932: the ANSI form", JAPANESE, {"ダウンロード"}, false, "\\ダウンロード\\setup.exe",
         "\\ダウンロード\\Setup1.Qel", true},
        // In 932 the second byte of "ソ" is a backslash's.
        {"a backslash byte in 932: the ANSI form", JAPANESE, {"ソフト"}, false, "\\ソフト\\setup.exe",
         "\\ソフト\\Setup1.Qel", true},
        // As it is in the package's own name: the stored name takes the
        // place of the whole file name.
        {"a backslash byte in the package's name in 932: the ANSI form", JAPANESE, {"ダウンロード"}, false,
         "\\ダウンロード\\ソフト.exe", "\\ダウンロード\\Setup1.Qel", true, "", "ソフト.exe"},
        {"simplified Chinese in 932: the short form", JAPANESE, {"下载"}, false, "\\下载\\setup.exe",
         "\\__~~~BKR\\Setup1.Qel", true},
        // Wine converts to UTF-8 with the flags of an exact conversion;
        // Windows refuses them there, and its lossy conversion gives these
        // same bytes.
        {"Cyrillic in UTF-8: the ANSI form", HINDI, {"Загрузки"}, false, "\\Загрузки\\setup.exe",
         "\\Загрузки\\Setup1.Qel", true},
        {"264 characters: the short form", ENGLISH, numbered("a-rather-long-folder-name-for-testing-", 6), false,
         deepShort + "\\setup.exe", deepShort + "\\Setup1.Qel", true},
        {"288 characters, legal 8.3 names: it cannot be opened", ENGLISH, numbered("level-", 30), false, "", "", false},
    };
    for (const FolderCase& test : cases) {
        SCOPED_TRACE(test.what);
        clearFolders();
        unlink(scratch.file("setup.log").c_str());
        placePackage(pathsRoot() + joined(test.folders, "/"), test.folders.back(), test.package);
        if (!test.lookalike.empty())
            placePackage(pathsRoot() + "/" + test.lookalike, "the look-alike folder");
        std::string root = test.throughZ ? wineDrivePath(pathsRoot()) : "C:\\paths";
        std::vector<RelayCall> calls = run(root + joined(test.folders, "\\") + "\\" + test.package, test.locale);

        Texts opened = argumentsOf(calls, "MSVCRT._wfopen");
        if (test.opened.empty()) {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Cannot open setup.exe"), setupBox("Setup.exe is damaged. (1)"),
                                                setupBox("Setup.exe is damaged. (1)")}));
            EXPECT_EQ(relayRoad(calls), (Texts{"box", "box", "box", "exit"}));
            EXPECT_EQ(setupLog(), "");
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0].find("L\"" + relayText(root + test.opened) + "\""), std::string::npos) << opened[0];
        EXPECT_EQ(relayRoad(calls), SOUND_ROAD);
        EXPECT_EQ(setupLog(), "code page " + std::to_string(test.locale.codePage) + "\nSetup " +
                                  inCodePage(root + test.handedOver, test.locale.charset) + "\n" +
                                  (test.readable ? "read Setup1.Qel in " + test.folders.back() : "cannot open") + "\n");
    }
}

// A package whose path takes all of 255 characters, in a folder so deep that
// the stored name does not fit behind it: Setup is handed the path's short
// form with the name, and opens it.
TEST_F(WinePaths, LongerStoredNameFallsBackToTheShortForm)
{
    Texts folders = numbered("a-rather-long-folder-name-for-testing-", 5);
    folders.push_back(std::string(31, 'b'));
    const std::string stored = "Setup1-with-a-longer-name.Qel";
    std::string package = "C:\\paths" + joined(folders, "\\") + "\\setup.exe";
    ASSERT_EQ(package.size(), 255u);
    ASSERT_GT(package.size() - 9 + stored.size(), 255u);
    placePackage(pathsRoot() + joined(folders, "/"), folders.back(), "setup.exe", {}, stored);
    std::vector<RelayCall> calls = run(package, ENGLISH);
    EXPECT_EQ(relayRoad(calls), SOUND_ROAD);
    Texts log = linesOf(setupLog());
    ASSERT_EQ(log.size(), 3u) << setupLog();
    EXPECT_EQ(log[0], "code page 1252");
    EXPECT_EQ(log[1].compare(0, 24, "Setup C:\\paths\\A-RA~D0X\\"), 0) << log[1];
    EXPECT_EQ(log[1].substr(log[1].size() - stored.size() - 1), "\\" + stored);
    EXPECT_EQ(log[2], "read " + stored + " in " + folders.back());
}

// A package built with --code-page utf-8 runs with UTF-8 as its ANSI code
// page, so Setup receives the exact long path in UTF-8 from any folder and
// opens it, with no short name needed: also where there is none (Wine's
// prefix through Z:, where without the option the path is lossy and opens
// nothing), and with a stored name in UTF-8. The system's own code page
// here is 1252.
TEST_F(WinePaths, Utf8CodePageHandsOverTheExactPath)
{
    struct Case {
        const char* what;
        Texts folders;
        bool throughZ;
        std::string stored;
    } cases[] = {
        {"Cyrillic", {"Загрузки"}, false, "Setup1.Qel"},
        {"Chinese", {"下载"}, false, "Setup1.Qel"},
        {"Cyrillic with no short name", {"Загрузки"}, true, "Setup1.Qel"},
        {"a stored name in UTF-8", {"Загрузки"}, false, "Установка 安装.Qel"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        clearFolders();
        unlink(scratch.file("setup.log").c_str());
        placePackage(pathsRoot() + joined(test.folders, "/"), test.folders.back(), "setup.exe",
                     {"--code-page", "utf-8"}, test.stored);
        std::string root = test.throughZ ? wineDrivePath(pathsRoot()) : "C:\\paths";
        std::string folder = root + joined(test.folders, "\\");
        std::vector<RelayCall> calls = run(folder + "\\setup.exe", ENGLISH);
        EXPECT_EQ(relayRoad(calls), SOUND_ROAD);
        EXPECT_EQ(setupLog(), "code page 65001\nSetup " + folder + "\\" + test.stored + "\nread " + test.stored +
                                  " in " + test.folders.back() + "\n");
    }
}

// The temporary directory (TEMP and TMP) and where the library is loaded
// from (after C:\temp; none when it cannot be made).
struct TempCase {
    const char* what;
    Texts folders;          // under C:\temp, in UTF-8
    std::string loadedIn;   // UTF-8
};

TEST_F(WinePaths, TemporaryDirectoryInAnyFolder)
{
    const std::vector<TempCase> cases = {
        {"Cyrillic: itself", {"Дмитрий"}, "\\Дмитрий"},
        {"254 characters: the short form", numbered("a-rather-long-folder-name-for-testing-", 6),
         "\\A-RA~D0X\\A-RA~F0M\\A-RA~H0F\\A-RA~J10\\A-RA~L1T\\A-RA~N1I"},
        {"242 characters, legal 8.3 names: no room", numbered("level-", 26), ""},
    };
    placePackage(scratch.file("plain"), "plain");
    std::string package = wineDrivePath(scratch.file("plain/setup.exe"));
    for (const TempCase& test : cases) {
        SCOPED_TRACE(test.what);
        unlink(scratch.file("setup.log").c_str());
        std::string temp = tempRoot() + joined(test.folders, "/");
        makeDirectories(temp);
        std::vector<RelayCall> calls = run(package, ENGLISH, "C:\\temp" + joined(test.folders, "\\"));
        EXPECT_EQ(directoryEntries(temp), Texts{});

        if (test.loadedIn.empty()) {
            EXPECT_EQ(relayBoxes(calls), (Texts{setupBox("Cannot create _setup.dll"),
                                                setupBox("Setup.exe is damaged. (1)"),
                                                setupBox("Setup.exe is damaged. (1)")}));
            EXPECT_TRUE(argumentsOf(calls, "KERNEL32.CreateDirectoryW").empty());
            EXPECT_EQ(setupLog(), "");
            continue;
        }
        Texts loads = argumentsOf(calls, "KERNEL32.LoadLibraryExW");
        ASSERT_EQ(loads.size(), 1u);
        std::regex loaded("^[0-9a-f]+ L\"" + regexEscaped(relayText("C:\\temp" + test.loadedIn + "\\")) +
                          "[0-9a-f]{8}" + regexEscaped(relayText("\\_setup.dll")) + "\",00000000,00000800$");
        EXPECT_TRUE(std::regex_match(loads[0], loaded)) << loads[0];
        EXPECT_EQ(relayRoad(calls), SOUND_ROAD);
        EXPECT_EQ(setupLog(), "code page 1252\nSetup " + wineDrivePath(scratch.file("plain/Setup1.Qel")) +
                                  "\nread Setup1.Qel in plain\n");
    }
}

} // namespace
