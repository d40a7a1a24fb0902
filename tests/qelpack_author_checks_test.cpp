// qelpack build refuses, naming the fix, the mistakes an installer author
// makes most, before a user meets them, and verify reports the same in a
// package: a library importing a DLL that Windows does not ship, a Setup
// the compiler mangled or decorated, a stub of another machine, a manifest
// Windows would misread or refuse, and a stored name no Windows file can
// have. Libraries are built here with the mingw cross compilers.
#include <ctype.h>
#include <string.h>

#include <gtest/gtest.h>

#include "brand/manifest.h"
#include "image/system_libraries.h"
#include "tests/support/installed_tree.h"

namespace {

// The words of a command. For runProcess the program comes first; for runQelpack the list holds
// only qelpack's own arguments.
typedef std::vector<std::string> Arguments;

// These are fixed paths to the cross tools. SetUp checks each one before any case uses it. The
// 32-bit compiler is needed for the cases whose Setup carries stdcall or fastcall decoration.
const char GXX64[] = "/usr/bin/x86_64-w64-mingw32-g++";
const char GXX32[] = "/usr/bin/i686-w64-mingw32-g++";
const char DLLTOOL64[] = "/usr/bin/x86_64-w64-mingw32-dlltool";

struct AuthorChecks : ::testing::Test {
    ScratchDirectory scratch;
    void SetUp() override
    {
        // Every test of this fixture goes to MISSING_PIECE when any of the four pieces checked
        // here is absent.
        if (!windowsBuildsPresent() || !fileExists(GXX64) || !fileExists(GXX32) || !fileExists(DLLTOOL64))
            MISSING_PIECE("the Windows builds or the mingw cross compilers are missing");
    }
    // The text is written into the scratch directory and its path is returned, so a call can stand
    // directly as a command argument.
    std::string write(const std::string& name, const std::string& text)
    {
        writeBytes(scratch.file(name), Bytes(text.begin(), text.end()));
        return scratch.file(name);
    }
    // Compiles `source` into NAME.dll with `compiler` and the options.
    std::string library(const char* compiler, const std::string& name, const std::string& source,
                        const Arguments& options)
    {
        // The options follow the source file on the command line, so import libraries and .def
        // files named in them come after the object that needs them. Linking resolves in that
        // order.
        Arguments command = {compiler, "-shared", "-o", scratch.file(name + ".dll"), write(name + ".cpp", source)};
        command.insert(command.end(), options.begin(), options.end());
        ProcessResult compiled = runProcess(command);
        // A failed compile is only expected, not asserted. The DLL's path is returned either way
        // and the case runs on.
        EXPECT_EQ(compiled.status, 0) << name << ": " << compiled.errors;
        return scratch.file(name + ".dll");
    }
    // A .def file exporting the 32-bit Setup under `name`.
    std::string def(const std::string& name)
    {
        // The file is named from the first two characters of name, skipping a leading quote.
        // "_Setup@4" gives "_S.def" and the quoted name gives "?S.def", so the two cases do not
        // overwrite each other's file. The line exports the internal Setup@4, the 32-bit stdcall
        // symbol of DEF_EXPORTED_SETUP, under name.
        return write(name.substr(name[0] == '"' ? 1 : 0, 2) + ".def", "EXPORTS\n" + name + "=Setup@4\n");
    }
    // The .def file qelpack's advice asks for: the line Setup under EXPORTS.
    std::string adviceDef()
    {
        // This is the plain form: Setup is exported undecorated under its own name.
        return write("setup.def", "EXPORTS\n    Setup\n");
    }
    // An import library for a DLL named vcruntime140.dll: a stand-in for
    // MSVC's runtime, which no clean Windows has.
    std::string standInRuntime()
    {
        // The .def names the DLL vcruntime140.dll with one export, standin_memset. dlltool turns
        // it into an import library, so a library linked against it imports that DLL, which the
        // system set leaves out.
        write("vcruntime140.def", "LIBRARY vcruntime140.dll\nEXPORTS\nstandin_memset\n");
        ProcessResult made = runProcess({DLLTOOL64, "-d", scratch.file("vcruntime140.def"), "-l",
                                         scratch.file("libvcruntime140.a")});
        EXPECT_EQ(made.status, 0) << made.errors;
        return scratch.file("libvcruntime140.a");
    }
};

// std::string pulls in the C++ runtime. Without -static the DLL therefore imports libstdc++-6.dll,
// which the first case expects to be refused.
const char CXX_SETUP[] =
    "#include <string>\n"
    "extern \"C\" __declspec(dllexport) int __stdcall Setup(char *path) { return (int)std::string(path).size(); }\n";
// Each call comes from a DLL the system set holds, so linked with -static the library imports
// nothing else and is accepted.
const char SYSTEM_ONLY_SETUP[] =
    "#include <windows.h>\n"
    "extern \"C\" __declspec(dllexport) int Setup(char *path)\n"
    "{ return MessageBoxA(0, path, \"Setup\", MB_OK) + (int)GetTickCount() + RegCloseKey(0) + lstrlenA(path); }\n";
const char RUNTIME_SETUP[] =
    "extern \"C\" void *standin_memset(void *, int, unsigned long long);\n"
    "extern \"C\" __declspec(dllexport) int Setup(char *path) { return standin_memset(path, 0, 1) != 0; }\n";
// Without extern "C" the export carries the C++ mangled name, _Z5SetupPc on 64-bit and
// _Z5SetupPc@4 for the stdcall form on 32-bit.
const char MANGLED_SETUP[] = "__declspec(dllexport) int Setup(char *path) { return path != 0; }\n";
const char MANGLED_STDCALL_SETUP[] = "__declspec(dllexport) int __stdcall Setup(char *path) { return path != 0; }\n";
// The 32-bit compiler exports this as @Setup@4, which the fastcall case expects to be named in the
// refusal.
const char FASTCALL_SETUP[] = "extern \"C\" __declspec(dllexport) int __fastcall Setup(char *path) { return path != 0; }\n";
// With -fvisibility=hidden only this function is exported, still under its mangled name. That is
// the ELF case, paired with the native stub.
const char ELF_MANGLED_SETUP[] = "__attribute__((visibility(\"default\"))) int Setup(char *path) { return path != 0; }\n";
// On 32-bit the GNU linker exports this as Setup@4 unless -Wl,--kill-at strips the decoration.
// Both outcomes are cases below.
const char STDCALL_SETUP[] = "extern \"C\" __declspec(dllexport) int __stdcall Setup(char *path) { return path != 0; }\n";
// Exported only under the name a .def file gives it, as MSVC's linker would
// export a decorated or mangled name.
const char DEF_EXPORTED_SETUP[] = "extern \"C\" int __stdcall Setup(char *path) { return path != 0; }\n";

// The fix for a Setup exported under another name works in one round,
// with MinGW and with MSVC alike: the libraries built as each piece of
// advice says are accepted, and no advice names what one of the two
// linkers does not know (--kill-at for MSVC's _Setup@4) or what brings
// the decoration back (__declspec(dllexport) without a .def).
TEST_F(AuthorChecks, LibrariesAreRefusedWithTheFixOrAccepted)
{
    // Only the last case uses this, to pair the 64-bit static.dll with a stub of another machine.
    std::string stub32 = mingwDirectory(32) + "/qelsetup.exe";
    const std::string defFix = "add a .def file to the library's sources with the line Setup under EXPORTS";
    struct Case {
        std::string what, library, stub;
        // The first expected piece is also looked for in verify's report once the package has been
        // forced through.
        std::vector<std::string> expected;   // the words of the refusal; empty: accepted
        std::vector<std::string> absent;     // words the refusal must not hold
    };
    // All libraries are compiled while the list is built. The last case reuses static.dll, which
    // the "C++ linked statically" entry produced earlier in the same list.
    std::vector<Case> cases = {
        {"C++ linked against the runtime DLLs", library(GXX64, "dynamic", CXX_SETUP, {}), "",
         {"libstdc++-6.dll", "which Windows does not provide in its system directory", "-static", "/MT",
          "by its full path from Setup"}, {}},
        {"a stand-in vcruntime140.dll", library(GXX64, "runtime", RUNTIME_SETUP, {"-static", standInRuntime()}), "",
         {"vcruntime140.dll", "-static", "/MT"}, {}},
        {"C++ linked statically", library(GXX64, "static", CXX_SETUP, {"-static"}), "", {}, {}},
        {"system DLLs only", library(GXX64, "system", SYSTEM_ONLY_SETUP, {"-static"}), "", {}, {}},
        {"32-bit, stdcall undecorated", library(GXX32, "killat", STDCALL_SETUP, {"-static", "-Wl,--kill-at"}), "", {}, {}},
        {"a C++ mangled Setup", library(GXX64, "mangled", MANGLED_SETUP, {"-static"}), "",
         {"no entry named \"Setup\"", "it exports _Z5SetupPc, the C++ compiler's mangled name",
          "declare it extern \"C\" int __stdcall Setup(char *handOverPath)", defFix, "-Wl,--enable-stdcall-fixup",
          "-Wl,--kill-at instead of the .def", "MSVC's linker knows no such option"},
         {"__declspec(dllexport)"}},
        {"a 32-bit C++ mangled stdcall Setup", library(GXX32, "mangled32", MANGLED_STDCALL_SETUP, {"-static"}), "",
         {"it exports _Z5SetupPc@4, the C++ compiler's mangled name", "extern \"C\" int __stdcall", defFix},
         {"__declspec(dllexport)"}},
        {"a stdcall-decorated Setup", library(GXX32, "decorated", STDCALL_SETUP, {"-static"}), "",
         {"no entry named \"Setup\"", "it exports Setup@4, the GNU linker's stdcall decoration",
          "link with -Wl,--kill-at", "a .def file to the library's sources with the line Setup under EXPORTS and "
          "link with -Wl,--enable-stdcall-fixup"}, {}},
        {"an MSVC-style _Setup@4", library(GXX32, "underscored", DEF_EXPORTED_SETUP, {"-static", def("_Setup@4")}), "",
         {"no entry named \"Setup\"", "it exports _Setup@4, MSVC's stdcall decoration", defFix},
         {"--kill-at", "dllexport"}},
        {"an MSVC mangled Setup", library(GXX32, "msvc", DEF_EXPORTED_SETUP, {"-static", def("\"?Setup@@YGHPAD@Z\"")}),
         "", {"no entry named \"Setup\"", "it exports ?Setup@@YGHPAD@Z", "extern \"C\" int __stdcall", defFix},
         {"__declspec(dllexport)"}},
        {"a fastcall Setup", library(GXX32, "fastcall", FASTCALL_SETUP, {"-static"}), "",
         {"it exports @Setup@4, the __fastcall name of Setup", "int __stdcall Setup(char *handOverPath)", defFix}, {}},
        {"a C++ mangled Setup in an ELF library",
         library("/usr/bin/g++", "elf", ELF_MANGLED_SETUP, {"-fPIC", "-fvisibility=hidden"}), nativeStubPath(),
         {"it exports _Z5SetupPc, the C++ compiler's mangled name for Setup: declare it extern \"C\" (extern \"C\" "
          "int Setup(char *handOverPath))\n"},
         {".def", "__stdcall"}},
        // The advice followed, as it reads: each of these is accepted.
        {"32-bit: extern \"C\", __stdcall, the .def and the stdcall fix-up",
         library(GXX32, "advised", DEF_EXPORTED_SETUP, {"-static", adviceDef(), "-Wl,--enable-stdcall-fixup"}), "", {}, {}},
        {"32-bit: the .def beside __declspec(dllexport)",
         library(GXX32, "advised_exported", STDCALL_SETUP, {"-static", adviceDef(), "-Wl,--enable-stdcall-fixup"}), "",
         {}, {}},
        {"32-bit: the .def without the fix-up option",
         library(GXX32, "advised_warned", DEF_EXPORTED_SETUP, {"-static", adviceDef()}), "", {}, {}},
        {"64-bit: extern \"C\", __stdcall and the .def",
         library(GXX64, "advised64", DEF_EXPORTED_SETUP, {"-static", adviceDef()}), "", {}, {}},
        {"a 64-bit DLL with the 32-bit stub", scratch.file("static.dll"), stub32,
         {"another machine", "leave out --stub", "STUB in qelsetup_add_package", "picks the stub for the library's machine"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arguments build = {"build", "--library", c.library, "--name", "Setup1.Qel", "-o", scratch.file("setup.exe")};
        // An empty stub leaves out --stub, so qelpack picks the stub itself.
        if (!c.stub.empty())
            build.insert(build.end(), {"--stub", c.stub});
        ProcessResult built = runQelpack(build);
        // An accepted library must build with exit 0, and verify must then find nothing and also
        // exit 0.
        if (c.expected.empty()) {
            EXPECT_EQ(built.status, 0) << built.errors;
            ProcessResult verified = runQelpack({"verify", scratch.file("setup.exe")});
            EXPECT_EQ(verified.status, 0) << verified.output;
            continue;
        }
        // A refusal exits 1, holds every expected piece and none of the absent ones, and names
        // both ways past it: --force and FORCE in qelsetup_add_package.
        EXPECT_EQ(built.status, 1) << built.output;
        for (const std::string& part : c.expected)
            EXPECT_NE(built.errors.find(part), std::string::npos) << part << " missing in: " << built.errors;
        for (const std::string& part : c.absent)
            EXPECT_EQ(built.errors.find(part), std::string::npos) << part << " in: " << built.errors;
        for (const char* force : {"--force", "FORCE in qelsetup_add_package"})
            EXPECT_NE(built.errors.find(force), std::string::npos) << built.errors;

        // Forced through, the package is written. verify still exits 1 and repeats the refusal's
        // first words, so a forced package is never reported as sound.
        build.push_back("--force");
        ASSERT_EQ(runQelpack(build).status, 0);
        ProcessResult verified = runQelpack({"verify", scratch.file("setup.exe")});
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.output.find(c.expected[0]), std::string::npos) << verified.output;
    }
}

TEST(SystemLibraries, TheSetHoldsWindowsDllsAndNoRuntimes)
{
    // The count pins the set's size exactly, so adding or removing a name has to change this
    // number.
    EXPECT_EQ(systemLibraryCount(), 207u);
    // The names checked here mix letter case (KERNEL32.dll beside user32.dll) and include .drv and
    // api-ms-win/ext-ms-win set names.
    for (const char* name : {"KERNEL32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
                             "comctl32.dll", "version.dll", "msvcrt.dll", "winspool.drv", "ucrtbase.dll",
                             "mspatcha.dll", "api-ms-win-crt-runtime-l1-1-0.dll", "ext-ms-win-ntuser-window-l1-1-0.dll"})
        EXPECT_TRUE(isSystemLibrary(name)) << name;
    // Runtimes of either toolchain, an unknown DLL and the empty name all fall outside the set.
    for (const char* name : {"vcruntime140.dll", "msvcp140.dll", "msvcr120.dll", "libstdc++-6.dll",
                             "libgcc_s_seh-1.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "qeldep.dll", ""})
        EXPECT_FALSE(isSystemLibrary(name)) << name;
}

// A manifest of `body` inside an asm.v1 assembly, declared UTF-8.
std::string manifest(const std::string& body, const std::string& declaration = "UTF-8")
{
    return "<?xml version=\"1.0\" encoding=\"" + declaration + "\" standalone=\"yes\"?>\n"
           "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n" + body + "</assembly>\n";
}

// requested is placed inside requestedPrivileges under an asm.v3 trustInfo, the place where an
// execution level belongs.
std::string trustInfo(const std::string& requested)
{
    return "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>" + requested +
           "</requestedPrivileges></security></trustInfo>\n";
}

// This makes depth inner elements inside one outer element, all in a foreign namespace. Counted
// with <assembly>, that is depth + 2 levels: nested(100000) gives 100002, nested(63) gives 65, one
// over the limit of 64, and nested(60) gives 62 and is accepted.
std::string nested(size_t depth)
{
    std::string open, close;
    for (size_t i = 0; i < depth; i++) {
        open += "<x:n>";
        close += "</x:n>";
    }
    return "<x:n xmlns:x=\"urn:example:other\">" + open + close + "</x:n>\n";
}

TEST(ManifestChecks, WhatWindowsWouldMisreadIsRefusedWithTheNearestName)
{
    struct Case {
        std::string what, text;
        std::vector<std::string> expected;   // the words of the refusal; empty: accepted
    };
    // This is a common-controls dependency as manifests carry it. Together with settings and
    // compatibility it makes up the accepted "every part" case.
    const std::string common =
        "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" name=\"Microsoft.Windows.Common-Controls\""
        " version=\"6.0.0.0\" processorArchitecture=\"*\" publicKeyToken=\"6595b64144ccf1df\" language=\"*\"/>"
        "</dependentAssembly></dependency>\n";
    // Each setting sits in its own WindowsSettings namespace, and activeCodePage uses a prefix, so
    // prefixed names in the right namespace must be accepted.
    const std::string settings =
        "<asmv3:application xmlns:asmv3=\"urn:schemas-microsoft-com:asm.v3\"><asmv3:windowsSettings>"
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>"
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>"
        "<ws:activeCodePage xmlns:ws=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</ws:activeCodePage>"
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"
        "</asmv3:windowsSettings></asmv3:application>\n";
    const std::string compatibility =
        "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
        "<maxversiontested Id=\"10.0.22621.0\"/></application></compatibility>\n";
    const std::string level = "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>";
    // Inserting at offset 10 puts the attribute right after "<trustInfo", which is ten characters
    // long, giving <trustInfo id="1" xmlns=...>.
    std::vector<Case> cases = {
        {"qelpack's own", packageManifest("requireAdministrator", true), {}},
        {"every part a Windows manifest has, declared utf-8",
         manifest(common + settings + compatibility + trustInfo(level), "utf-8"), {}},
        {"no declaration; a foreign element and attribute",
         "<assembly xmlns='urn:schemas-microsoft-com:asm.v1' manifestVersion='1.0' xmlns:o='urn:example:other'>"
         "<o:whatever o:anything='1' also='2'/>" + nested(60) + "</assembly>", {}},
        {"a misspelled element", manifest(trustInfo("<requestedExecutionLevl level=\"asInvoker\"/>")),
         {"line 3", "<requestedExecutionLevl>", "urn:schemas-microsoft-com:asm.v3", "did you mean <requestedExecutionLevel>"}},
        {"a misspelled attribute", manifest(trustInfo("<requestedExecutionLevel levl=\"asInvoker\"/>")),
         {"the attribute levl", "did you mean level?"}},
        {"an attribute on an element that takes none", manifest(trustInfo(level).replace(10, 0, " id=\"1\"")),
         {"<trustInfo> has the attribute id", "it takes none"}},
        {"a level Windows does not read", manifest(trustInfo("<requestedExecutionLevel level=\"requireAdmin\"/>")),
         {"level=\"requireAdmin\"", "did you mean requireAdministrator?"}},
        {"a uiAccess Windows does not read",
         manifest(trustInfo("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"no\"/>")),
         {"uiAccess=\"no\"", "true or false"}},
        {"a misspelled compatibility element",
         manifest("<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>"
                  "<supportedOs Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/></application></compatibility>"),
         {"<supportedOs>", "did you mean <supportedOS>"}},
        {"a misspelled setting",
         manifest("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
                  "<dpiAwre xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAwre>"
                  "</windowsSettings></application>"),
         {"<dpiAwre>", "did you mean <dpiAware>"}},
        {"UTF-16 declared on UTF-8 bytes", manifest(trustInfo(level), "UTF-16"),
         {"encoding=\"UTF-16\"", "declare encoding=\"UTF-8\""}},
        {"ISO-8859-1 declared", manifest(trustInfo(level), "ISO-8859-1"), {"encoding=\"ISO-8859-1\""}},
        {"nested 100,000 deep", manifest(nested(100000)), {"nest 100002 deep", "64"}},
        {"nested 65 deep", manifest(nested(63)), {"nest 65 deep"}},
    };
    // checkManifest returns an empty string for an accepted manifest. The first check ties empty
    // to a case with no expected words in both directions.
    for (const Case& c : cases) {
        std::string problem = checkManifest(c.text);
        EXPECT_EQ(problem.empty(), c.expected.empty()) << c.what << ": " << problem;
        for (const std::string& part : c.expected)
            EXPECT_NE(problem.find(part), std::string::npos) << c.what << ": " << part << " missing in: " << problem;
    }
}

// The same through qelpack build, with the file named.
TEST_F(AuthorChecks, BuildNamesTheManifestAndWhatIsWrong)
{
    // Only the manifest is wrong here; the library is a sample the Windows build ships. Any
    // refusal therefore comes from the manifest.
    std::string file = write("setup.manifest", manifest(trustInfo("<requestedExecutionLevl level=\"asInvoker\"/>")));
    ProcessResult built = runQelpack({"build", "--library", mingwDirectory(64) + "/samples/sample_setup.dll",
                                      "--manifest", file, "-o", scratch.file("setup.exe")});
    EXPECT_EQ(built.status, 1);
    // The refusal starts with the file's own path. The build writes no output file.
    EXPECT_NE(built.errors.find(file + " cannot be embedded as a manifest"), std::string::npos) << built.errors;
    EXPECT_NE(built.errors.find("did you mean <requestedExecutionLevel>"), std::string::npos) << built.errors;
    EXPECT_FALSE(fileExists(scratch.file("setup.exe")));
}

// How qelpack read a code page before: any element named activeCodePage,
// whatever its namespace and place, its text trimmed and upper-cased.
bool readsAnyUtf8Declaration(const std::string& text)
{
    // Only the first "activeCodePage" is found, case-sensitively, whatever its namespace or
    // parent. The value runs from the next '>' to the next '<'. "<!-- -->UTF-8" therefore gives an
    // empty value and false. "ActiveCodePage" is never found, also false. Both match takenBefore.
    size_t at = text.find("activeCodePage");
    size_t start = at == std::string::npos ? at : text.find('>', at);
    size_t end = start == std::string::npos ? start : text.find('<', start);
    if (end == std::string::npos)
        return false;
    // start + 1 skips the '>'; the length end - start - 1 stops just before the '<'.
    std::string value = text.substr(start + 1, end - start - 1);
    // An all-blank value makes find_first_not_of return npos, so erase clears the whole string.
    // The npos + 1 of the next line then erases nothing, and the value compares unequal.
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    for (char& c : value)
        c = (char)toupper((unsigned char)c);
    return value == "UTF-8";
}

// <application xmlns=asm.v3><windowsSettings>`settings`</windowsSettings></application>.
std::string windowsSettings(const std::string& settings)
{
    return "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>" + settings +
           "</windowsSettings></application>\n";
}

// The year in the namespace defaults to 2019, the only one Windows reads activeCodePage in. Cases
// pass "2005" to place it wrongly.
std::string activeCodePage(const std::string& value, const std::string& uri = "2019")
{
    return "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/" + uri + "/WindowsSettings\">" + value +
           "</activeCodePage>";
}

// activeCodePage is taken only where Windows reads it, spelt as Windows
// compares it; every other declaration, each of which qelpack once took
// for UTF-8 and Wine ran in code page 1252, is refused with the fix.
TEST(CodePageDeclarations, OnlyWhereAndAsWindowsReadsThemAreTaken)
{
    struct Case {
        const char* what;
        std::string body;
        const char* refusal;   // words of the refusal; "" when taken
        bool utf8;             // taken as setting UTF-8
        bool takenBefore;      // a refused one that the old reading took for UTF-8
    } cases[] = {
        {"in its place", windowsSettings(activeCodePage("UTF-8")), "", true, false},
        {"in its place, with a prefix",
         "<a:application xmlns:a=\"urn:schemas-microsoft-com:asm.v3\"><a:windowsSettings><w:activeCodePage "
         "xmlns:w=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</w:activeCodePage>"
         "</a:windowsSettings></a:application>", "", true, false},
        {"Legacy", windowsSettings(activeCodePage("Legacy")), "", false, false},
        {"a locale name", windowsSettings(activeCodePage("ja-JP")), "", false, false},
        {"none", "", "", false, false},
        {"in the 2005 namespace", windowsSettings(activeCodePage("UTF-8", "2005")),
         "in the namespace \"http://schemas.microsoft.com/SMI/2005/WindowsSettings\"", false, true},
        {"in a foreign namespace",
         windowsSettings("<activeCodePage xmlns=\"urn:example:other\">UTF-8</activeCodePage>"),
         "in the namespace \"urn:example:other\"", false, true},
        {"directly under <assembly>", activeCodePage("UTF-8"), "stands under <assembly>", false, true},
        {"under an <application> of asm.v1",
         "<application><windowsSettings>" + activeCodePage("UTF-8") + "</windowsSettings></application>",
         "stands under <windowsSettings>", false, true},
        {"inside <trustInfo>", trustInfo(activeCodePage("UTF-8")), "stands under <requestedPrivileges>", false, true},
        {"with blanks", windowsSettings(activeCodePage(" UTF-8 ")), "holds \" UTF-8 \"", false, true},
        {"on lines of its own", windowsSettings(activeCodePage("\n  UTF-8\n")), "blanks and letter case", false, true},
        {"in lower case", windowsSettings(activeCodePage("utf-8")), "holds \"utf-8\"", false, true},
        {"behind a comment", windowsSettings(activeCodePage("<!-- -->UTF-8")), "holds \"<!-- -->UTF-8\"", false,
         false},
        {"twice", windowsSettings(activeCodePage("UTF-8") + activeCodePage("UTF-8")), "a second", false, true},
        {"spelt with a capital", windowsSettings("<ActiveCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                                 "WindowsSettings\">UTF-8</ActiveCodePage>"),
         "spelt so", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = manifest(c.body);
        std::string problem = checkManifest(text);
        // A taken case has an empty refusal. find("") returns 0 there, so the next check passes
        // trivially and only this one tests it.
        EXPECT_EQ(problem.empty(), !*c.refusal) << problem;
        EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
        // For these manifests the code-page problem is the whole of checkManifest's answer, and it
        // is empty when the declaration is taken.
        EXPECT_EQ(codePageProblem(text), problem.empty() ? "" : problem);
        EXPECT_EQ(declaresUtf8CodePage(text), c.utf8);
        // Every refusal spells out the one form that is taken. The old reading shows which refused
        // declarations it had wrongly taken for UTF-8.
        if (*c.refusal) {
            EXPECT_NE(problem.find("write <activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                   "WindowsSettings\">UTF-8</activeCodePage> inside <windowsSettings>"),
                      std::string::npos) << problem;
            EXPECT_EQ(readsAnyUtf8Declaration(text), c.takenBefore) << "the old reading";
        }
    }
}

// build --manifest refuses a misplaced declaration; verify reports one in a
// package's manifest (here changed after the build), with the fix.
TEST(CodePageDeclarations, BuildRefusesAndVerifyReportsThem)
{
    // The crafted stub and PE library come from a Python script, so the test is skipped without
    // python3.
    const char python[] = "/usr/bin/python3";
    if (!fileExists(python))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::string make = std::string(QEL_SOURCE_DIR) + "/tests/support/make_hostile_inputs.py";
    std::string stub = scratch.file("stub.exe"), library = scratch.file("setup.dll");
    ASSERT_EQ(runProcess({python, make, "stub", stub}).status, 0);
    ASSERT_EQ(runProcess({python, make, "pe-setup", library}).status, 0);
    // Each build rewrites app.manifest and asks for the UTF-8 code page with a non-ASCII stored
    // name. The manifest alone decides whether the build is refused.
    auto build = [&](const std::string& body, const std::string& package) {
        std::string file = scratch.file("app.manifest");
        std::string text = manifest(body);
        writeBytes(file, Bytes(text.begin(), text.end()));
        return runQelpack({"build", "--stub", stub, "--library", library, "--manifest", file, "--code-page", "utf-8",
                           "--name", "Установка.Qel", "-o", package});
    };
    ProcessResult refused = build(windowsSettings(activeCodePage("UTF-8", "2005")), scratch.file("refused.exe"));
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("app.manifest cannot be embedded as a manifest: line 3: <activeCodePage> is in "
                                  "the namespace"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fileExists(scratch.file("refused.exe")));

    std::string package = scratch.file("setup.exe");
    ProcessResult built = build(windowsSettings(activeCodePage("UTF-8")), package);
    ASSERT_EQ(built.status, 0) << built.errors;
    // Nothing is damaged; the crafted stub is none qelpack knows, so it
    // cannot vouch for the package (exit 3).
    ProcessResult sound = runQelpack({"verify", package});
    // Exit 3 is kept apart from damage (1): the check found nothing, but the stub is unknown to
    // qelpack.
    EXPECT_EQ(sound.status, 3) << sound.output;
    EXPECT_NE(sound.output.find(package + ": no damage found in what was checked: "), std::string::npos)
        << sound.output;
    struct Change {
        const char* from;
        const char* to;
        const char* reported;
    } changes[] = {
        {"SMI/2019/WindowsSettings", "SMI/2005/WindowsSettings", "is in the namespace"},
        {">UTF-8</activeCodePage>", ">utf-8</activeCodePage>", "holds \"utf-8\""},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.to);
        Bytes bytes = readBytes(package);
        std::string text(bytes.begin(), bytes.end());
        // Each change is the same length as the text it replaces, so nothing in the package after
        // it moves. The first occurrence in the file is the one in the embedded manifest.
        size_t at = text.find(change.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, strlen(change.from), change.to);
        writeBytes(scratch.file("changed.exe"), Bytes(text.begin(), text.end()));
        ProcessResult verified = runQelpack({"verify", scratch.file("changed.exe")});
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.output.find("the package's manifest declares its code page where or as Windows does not "
                                       "read it: line 3: "), std::string::npos) << verified.output;
        EXPECT_NE(verified.output.find(change.reported), std::string::npos) << verified.output;
        EXPECT_NE(verified.output.find("so that the package declares the UTF-8 code page"), std::string::npos)
            << verified.output;
    }
}

TEST(StoredNames, BuildRefusesNamesNoWindowsFileCanHaveAndInfoShowsNoControlByte)
{
    ScratchDirectory scratch;
    std::string library = nativeSamplePath("sample_setup");
    struct Case {
        std::string name, expected;
    };
    // The first name carries control bytes, the next two a character no Windows file name may
    // hold, and the last is UTF-8 with no code page declared.
    for (const Case& c : std::vector<Case>{
             {"Setup\x1b]0;owned\x07\x1b[2J.Qel", "control character 0x1B"},
             {"Setup?.Qel", "'?'"},
             {"Set:up.Qel", "':'"},
             {"Установка.Qel", "Give a name in plain ASCII, or add --code-page utf-8"}}) {
        ProcessResult built = runQelpack({"build", "--library", library, "--name", c.name, "-o", scratch.file("pkg")});
        EXPECT_EQ(built.status, 1) << c.name;
        EXPECT_NE(built.errors.find(c.expected), std::string::npos) << built.errors;
        // Each refusal must name the reason and leave no package file.
        EXPECT_FALSE(fileExists(scratch.file("pkg")));

        // A package made otherwise: verify reports the name, info writes
        // no control byte of it to the terminal.
        writeBytes(scratch.file("made"), packageBytes(readBytes(nativeStubPath()), readBytes(library), c.name.c_str()));
        ProcessResult verified = runQelpack({"verify", scratch.file("made")});
        EXPECT_EQ(verified.status, 1);
        EXPECT_NE(verified.output.find("the stored name cannot be used: "), std::string::npos) << verified.output;
        EXPECT_NE(verified.output.find(c.expected), std::string::npos) << verified.output;
        ProcessResult shown = runQelpack({"info", scratch.file("made")});
        EXPECT_EQ(shown.status, 0);
        // Bytes of 0x80 and above pass this check, so UTF-8 names can be shown. Only control bytes
        // and DEL must never reach the terminal, with newline the one exception.
        for (char byte : shown.output)
            EXPECT_TRUE(((unsigned char)byte >= 0x20 && byte != 0x7F) || byte == '\n') << (int)byte;
        // Index 5 follows "Setup", so only the first name qualifies. info must show its control
        // bytes as \xNN escapes inside quotes.
        if (c.name[5] == '\x1b') {
            EXPECT_NE(shown.output.find("\"Setup\\x1B]0;owned\\x07\\x1B[2J.Qel\""), std::string::npos) << shown.output;
        }
    }
}

// --code-page utf-8: the manifest qelpack writes sets the code page (with
// an execution level or alone), a manifest of the author's must set it
// itself, and only then may the stored name be UTF-8; verify reads the
// package's own manifest for it. A POSIX stub has no manifest to carry it.
TEST_F(AuthorChecks, Utf8CodePageIsDeclaredBeforeAUtf8NameIsStored)
{
    std::string windows = mingwDirectory(64) + "/samples/sample_setup.dll";
    // An empty body gives a valid manifest that sets no code page. declaring sets UTF-8 in the one
    // place that is taken.
    std::string own = write("own.manifest", manifest(""));
    std::string declaring = write("declaring.manifest",
                                  manifest("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
                                           "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                                           "WindowsSettings\">UTF-8</activeCodePage></windowsSettings></application>"));
    struct Case {
        const char* what;
        std::string library;
        Arguments options;
        int status;
        // These are words of the build's errors. "" is found at position 0, so successful cases
        // pass that check.
        const char* said;
    } cases[] = {
        {"alone", windows, {"--code-page", "utf-8"}, 0, ""},
        {"with a level", windows, {"--code-page", "utf-8", "--execution-level", "asInvoker"}, 0, ""},
        {"an author's manifest that sets it", windows, {"--code-page", "utf-8", "--manifest", declaring}, 0, ""},
        {"an author's manifest that does not", windows, {"--code-page", "utf-8", "--manifest", own}, 1,
         "the manifest does not set the code page"},
        {"no code page", windows, {}, 1, "Give a name in plain ASCII, or add --code-page utf-8"},
        {"an unknown code page", windows, {"--code-page", "cp1251"}, 2, "unknown code page cp1251"},
        {"a POSIX stub", nativeSamplePath("sample_setup"), {"--code-page", "utf-8", "--stub", nativeStubPath()}, 1,
         "apply only to Windows (PE) stubs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string package = scratch.file("setup.exe");
        // The previous case's package is removed, so each case starts without one.
        unlink(package.c_str());
        Arguments build = {"build", "--library", c.library, "--name", "Установка 安装.Qel", "-o", package};
        build.insert(build.end(), c.options.begin(), c.options.end());
        ProcessResult built = runQelpack(build);
        EXPECT_EQ(built.status, c.status) << built.errors;
        EXPECT_NE(built.errors.find(c.said), std::string::npos) << built.errors;
        if (c.status != 0)
            continue;
        ProcessResult verified = runQelpack({"verify", package});
        EXPECT_EQ(verified.status, 0) << verified.output;
        ProcessResult shown = runQelpack({"info", package});
        // info shows the UTF-8 name unescaped and in quotes, since its bytes are not control
        // bytes.
        EXPECT_NE(shown.output.find("\"Установка 安装.Qel\""), std::string::npos) << shown.output;
    }
    // The second argument alone decides whether qelpack's own manifest sets the UTF-8 code page,
    // with or without an execution level. What it writes also passes its own check.
    EXPECT_TRUE(declaresUtf8CodePage(packageManifest("", true)));
    EXPECT_TRUE(declaresUtf8CodePage(packageManifest("requireAdministrator", true)));
    EXPECT_FALSE(declaresUtf8CodePage(packageManifest("requireAdministrator", false)));
    EXPECT_EQ(checkManifest(packageManifest("", true)), "");
}

} // namespace
