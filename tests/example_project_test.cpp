// The example installer in examples/, configured and built by CMake against
// the installed tree (find_package(QelSetup) and qelsetup_add_package), as
// an installer author's own build would be. Its native package runs, and
// its 64-bit Windows package runs under wine64 and carries the example's
// icon, version resource and manifest; its 32-bit Windows build (this
// kernel cannot run it) gets the 32-bit stub and exports Setup by its
// .def file's name alone. The package is made again
// when the library changes, a library qelpack refuses fails the build, and
// a package's sign command signs it or, failing, fails the build. A Setup
// that calls COM links with nothing but the toolchain file. The
// README's own CMake example and the signing snippets of doc/deployment.md
// are run as written (less the timestamp server, which this machine cannot
// reach), so they cannot rot.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/installed_tree.h"
#include "tests/support/wine_prefix.h"

namespace {

// The fenced block of `language` that holds `containing` in `page`, a
// Markdown file of the source tree.
std::string pageBlock(const std::string& page, const std::string& language, const std::string& containing)
{
    std::string text = readText(sourceDirectory() + "/" + page);
    std::string fence = "```" + language + "\n";
    for (size_t at = text.find(fence); at != std::string::npos; at = text.find(fence, at + 1)) {
        size_t start = at + fence.size();
        std::string block = text.substr(start, text.find("```", start) - start);
        if (block.find(containing) != std::string::npos)
            return block;
    }
    ADD_FAILURE() << page << " has no " << language << " block holding " << containing;
    return "";
}

// `text` without each occurrence of `part`.
std::string without(std::string text, const std::string& part)
{
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part))
        text.erase(at, part.size());
    return text;
}

// The signing snippets ask a timestamp server; none can be reached here.
const char TIMESTAMP[] = " -ts http://timestamp.example.com";


struct ExampleProject : ::testing::Test {
    ScratchDirectory scratch;
    std::string prefix, source;
    void SetUp() override
    {
        // Installed in one place and used from another: the CMake package
        // finds everything from where it lies.
        prefix = scratch.file("qelsetup");
        source = scratch.file("example");
        installTree(scratch.file("installed-first-here"));
        ASSERT_EQ(rename(scratch.file("installed-first-here").c_str(), prefix.c_str()), 0);
        runOrFail({"/bin/cp", "-R", sourceDirectory() + "/examples", source});
    }
    // Configures and builds `project` in `build`; the build's result.
    ProcessResult configureAndBuild(const std::string& project, const std::string& build,
                                    const std::vector<std::string>& options = {})
    {
        std::vector<std::string> configure = {cmakeCommand(), "-S", project, "-B", build,
                                              "-DCMAKE_PREFIX_PATH=" + prefix};
        configure.insert(configure.end(), options.begin(), options.end());
        runOrFail(configure);
        return runProcess({cmakeCommand(), "--build", build});
    }
};

TEST_F(ExampleProject, NativePackageRunsAndFollowsItsLibrary)
{
    std::string build = scratch.file("build");
    ProcessResult built = configureAndBuild(source, build);
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    EXPECT_NE(built.output.find(prefix + "/share/qelsetup/stubs/qelsetup-posix"), std::string::npos)
        << built.output;
    runOrFail({prefix + "/bin/qelpack", "verify", build + "/setup"});

    ASSERT_EQ(runProcess({"/bin/mkdir", scratch.file("temp")}).status, 0);
    ProcessResult ran = runProcess({build + "/setup"}, {"TMPDIR=" + scratch.file("temp")});
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(build + "/example-setup.txt"), "Setup received: " + build + "/Setup1.Qel\n");

    // Nothing changed: nothing is packed. The library changed: packed again.
    EXPECT_EQ(runOrFail({cmakeCommand(), "--build", build}).output.find("Packing"), std::string::npos);
    Bytes changed = readBytes(source + "/example_setup.c");
    std::string addition = "int exampleRevision(void) { return 2; }\n";
    changed.insert(changed.end(), addition.begin(), addition.end());
    writeBytes(source + "/example_setup.c", changed);
    EXPECT_NE(runOrFail({cmakeCommand(), "--build", build}).output.find("Packing"), std::string::npos);
}

TEST_F(ExampleProject, LibraryThatQelpackRefusesFailsTheBuild)
{
    std::string project = scratch.file("refused");
    runOrFail({"/bin/mkdir", project});
    std::string lists = "cmake_minimum_required(VERSION 3.25)\n"
                        "project(Refused LANGUAGES C)\n"
                        "find_package(QelSetup CONFIG REQUIRED)\n"
                        "add_library(no_setup SHARED no_setup.c)\n"
                        "qelsetup_add_package(refused_package LIBRARY no_setup OUTPUT setup)\n"
                        "qelsetup_add_package(file_package LIBRARY \"" + nativeSamplePath("sample_setup") +
                        "\" OUTPUT packages/from-a-file FAST)\n";
    std::string code = "int notSetup(void) { return 0; }\n";
    writeBytes(project + "/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
    writeBytes(project + "/no_setup.c", Bytes(code.begin(), code.end()));
    ProcessResult built = configureAndBuild(project, scratch.file("build"));
    EXPECT_NE(built.status, 0);
    // A library given as a file packs; that target alone does not meet the refusal.
    runOrFail({cmakeCommand(), "--build", scratch.file("build"), "--target", "file_package"});
    runOrFail({prefix + "/bin/qelpack", "verify", scratch.file("build/packages/from-a-file")});
    EXPECT_NE((built.output + built.errors).find("exports no entry named \"Setup\""), std::string::npos)
        << built.output << built.errors;
    EXPECT_FALSE(fileExists(scratch.file("build/setup")));
}

TEST_F(ExampleProject, Windows64PackageRunsUnderWine)
{
    if (access(WINE64, X_OK) != 0 || !windowsBuildsPresent())
        MISSING_PIECE("wine64 or the Windows builds are missing");
    std::string build = scratch.file("build-win64");
    ProcessResult built = configureAndBuild(
        source, build, {"-DCMAKE_TOOLCHAIN_FILE=" + sourceDirectory() + "/cmake/toolchain-x86_64-w64-mingw32.cmake"});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    EXPECT_NE(built.output.find("qelsetup-win64.exe"), std::string::npos) << built.output;

    // A prefix of its own, made once and kept in the build directory.
    std::vector<std::string> environment = {"WINEPREFIX=" + std::string(QEL_WINE_PREFIX), "WINEDEBUG=-all", "DISPLAY="};
    makeWinePrefix(QEL_WINE_PREFIX, environment);
    ProcessResult ran = runUnderWine({WINE64, build + "/setup.exe"}, environment);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(build + "/example-setup.txt"), "Setup received: " + wineDrivePath(build) + "\\Setup1.Qel\r\n");

    // Its resources, as icoutils reads them: the icon group comes back as
    // the example's .ico (wrestool adds a few bytes after it), and the
    // version resource and the manifest are there.
    ProcessResult icon = runOrFail({"/usr/bin/wrestool", "-x", "-t14", build + "/setup.exe"});
    EXPECT_TRUE(startsWith(Bytes(icon.output.begin(), icon.output.end()), readBytes(source + "/example.ico")));
    std::string listed = runOrFail({"/usr/bin/wrestool", "-l", build + "/setup.exe"}).output;
    EXPECT_NE(listed.find("--type=16 --name=1 --language=1033"), std::string::npos) << listed;
    EXPECT_NE(listed.find("--type=24 --name=1 --language=1033"), std::string::npos) << listed;
}

TEST_F(ExampleProject, Windows32BuildPacksWithThe32BitStub)
{
    if (!windowsBuildsPresent())
        MISSING_PIECE("the Windows builds are missing");
    // A 32-bit build finds the package too: it only carries a host tool.
    std::string build = scratch.file("build-win32");
    ProcessResult built = configureAndBuild(
        source, build, {"-DCMAKE_TOOLCHAIN_FILE=" + sourceDirectory() + "/cmake/toolchain-i686-w64-mingw32.cmake"});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    EXPECT_NE(built.output.find("qelsetup-win32.exe"), std::string::npos) << built.output;
    runOrFail({prefix + "/bin/qelpack", "verify", build + "/setup.exe"});
    // Its .def file's name is its one export: no stdcall decoration beside it.
    std::string table = runOrFail({"/usr/bin/i686-w64-mingw32-objdump", "-p", build + "/example_setup.dll"}).output;
    std::vector<std::string> exports;
    bool inNames = false;
    for (const std::string& line : linesOf(table)) {
        if (inNames && line.find("] ") != std::string::npos && line.find('[') != std::string::npos)
            exports.push_back(line.substr(line.find("] ") + 2));
        else if (inNames)
            break;
        inNames = inNames || line.find("[Ordinal/Name Pointer] Table") != std::string::npos;
    }
    EXPECT_EQ(exports, std::vector<std::string>{"Setup"}) << table;
}

// A Setup that calls COM (CoCreateInstance of the shell's link object, whose
// class and interface identifiers come from uuid) links with the toolchain
// file alone, as with any Windows compiler, and creates the object under
// wine64. With the system libraries emptied, as the toolchain files once
// did, the same project does not link.
TEST_F(ExampleProject, ComCallingSetupLinksWithTheToolchainsDefaultLibraries)
{
    if (access(WINE64, X_OK) != 0 || !windowsBuildsPresent())
        MISSING_PIECE("wine64 or the Windows builds are missing");
    std::string project = scratch.file("com");
    runOrFail({"/bin/mkdir", project});
    std::string lists = "cmake_minimum_required(VERSION 3.25)\n"
                        "project(ComSetup LANGUAGES C)\n"
                        "find_package(QelSetup CONFIG REQUIRED)\n"
                        "add_library(com_setup SHARED com_setup.c)\n"
                        "set_target_properties(com_setup PROPERTIES PREFIX \"\")\n"
                        "qelsetup_add_package(com_package LIBRARY com_setup OUTPUT setup.exe NAME Setup1.Qel\n"
                        "    EXIT_STATUS SETUP)\n";
    std::string code = "#define COBJMACROS\n"
                       "#include <windows.h>\n"
                       "#include <shlobj.h>\n"
                       "#include <stdio.h>\n"
                       "__declspec(dllexport) int __stdcall Setup(char *handOverPath)\n"
                       "{\n"
                       "    IShellLinkW *link = NULL;\n"
                       "    HRESULT started = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);\n"
                       "    HRESULT created = CoCreateInstance(&CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER,\n"
                       "                                       &IID_IShellLinkW, (void **)&link);\n"
                       "    char report[300];\n"
                       "    snprintf(report, sizeof report, \"%s.com\", handOverPath);\n"
                       "    FILE *file = fopen(report, \"w\");\n"
                       "    if (file) { fprintf(file, \"CoCreateInstance %08lx\", (unsigned long)created); fclose(file); }\n"
                       "    if (link) IShellLinkW_Release(link);\n"
                       "    if (SUCCEEDED(started)) CoUninitialize();\n"
                       "    return SUCCEEDED(created) && file ? 0 : 1603;\n"
                       "}\n";
    writeBytes(project + "/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
    writeBytes(project + "/com_setup.c", Bytes(code.begin(), code.end()));
    std::string toolchain = "-DCMAKE_TOOLCHAIN_FILE=" + prefix + "/share/qelsetup/toolchains/toolchain-x86_64-w64-mingw32.cmake";

    std::string build = scratch.file("build-com");
    ProcessResult built = configureAndBuild(project, build, {toolchain});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    std::string imports = runOrFail({"/usr/bin/x86_64-w64-mingw32-objdump", "-p", build + "/com_setup.dll"}).output;
    EXPECT_NE(imports.find("DLL Name: ole32.dll"), std::string::npos) << imports;
    std::vector<std::string> environment = {"WINEPREFIX=" + std::string(QEL_WINE_PREFIX), "WINEDEBUG=-all", "DISPLAY="};
    makeWinePrefix(QEL_WINE_PREFIX, environment);
    ProcessResult ran = runUnderWine({WINE64, build + "/setup.exe"}, environment);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(readText(build + "/Setup1.Qel.com"), "CoCreateInstance 00000000");

    ProcessResult bare = configureAndBuild(project, scratch.file("build-com-bare"),
                                           {toolchain, "-DCMAKE_C_STANDARD_LIBRARIES="});
    EXPECT_NE(bare.status, 0);
    EXPECT_NE((bare.output + bare.errors).find("CoCreateInstance"), std::string::npos) << bare.output << bare.errors;
}

// SIGN_COMMAND runs osslsigncode on the package (through sh, since
// osslsigncode writes to another file); a sign command that fails fails
// the build and leaves no package.
TEST_F(ExampleProject, SignCommandSignsThePackageOrFailsTheBuild)
{
    if (!windowsBuildsPresent() || access("/usr/bin/osslsigncode", X_OK) != 0)
        MISSING_PIECE("the Windows builds or osslsigncode are missing");
    std::string key = scratch.file("k.pem"), certificate = scratch.file("c.pem");
    runOrFail({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
               certificate, "-days", "2", "-subj", "/CN=Test"});
    std::string project = scratch.file("signed");
    runOrFail({"/bin/mkdir", project});
    std::string library = mingwDirectory(64) + "/samples/recording_setup.dll";
    std::string lists =
        "cmake_minimum_required(VERSION 3.25)\n"
        "project(Signed LANGUAGES NONE)\n"
        "find_package(QelSetup CONFIG REQUIRED)\n"
        "qelsetup_add_package(signed_package LIBRARY \"" + library + "\" OUTPUT setup.exe\n"
        "    VERSION_INFO ProductName=Signed FileVersion=2.0\n"
        "    SIGN_COMMAND /bin/sh -c \"osslsigncode sign -certs " + certificate + " -key " + key +
        " -n Signed -in \\\"$0\\\" -out \\\"$0.signed\\\" && mv \\\"$0.signed\\\" \\\"$0\\\"\" %1)\n"
        "qelsetup_add_package(failing_package LIBRARY \"" + library + "\" OUTPUT failing.exe\n"
        "    SIGN_COMMAND /bin/sh -c \"test -f \\\"$0\\\" && exit 3\" %1)\n";
    writeBytes(project + "/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
    std::string build = scratch.file("build-signed");
    runOrFail({cmakeCommand(), "-S", project, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix});
    runOrFail({cmakeCommand(), "--build", build, "--target", "signed_package"});
    ProcessResult verified =
        runOrFail({"/usr/bin/osslsigncode", "verify", "-CAfile", certificate, "-in", build + "/setup.exe"});
    EXPECT_NE(verified.output.find("Signature verification: ok"), std::string::npos) << verified.output;

    ProcessResult failed = runProcess({cmakeCommand(), "--build", build, "--target", "failing_package"});
    EXPECT_NE(failed.status, 0);
    EXPECT_NE((failed.output + failed.errors).find("The sign command failed (3)"), std::string::npos)
        << failed.output << failed.errors;
    EXPECT_FALSE(fileExists(build + "/failing.exe"));
}

// The README's CMake example: its CMakeLists.txt as the README gives it,
// beside the example's source, packs and runs natively and packs for
// 64-bit Windows.
TEST_F(ExampleProject, ReadmeCmakeExampleBuildsAndRuns)
{
    std::string project = scratch.file("readme");
    runOrFail({"/bin/mkdir", project});
    std::string lists = pageBlock("README.md", "cmake", "find_package(QelSetup CONFIG REQUIRED)");
    writeBytes(project + "/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
    runOrFail({"/bin/cp", source + "/example_setup.c", source + "/example_setup.def", project});
    std::string build = scratch.file("build-readme");
    ProcessResult built = configureAndBuild(project, build);
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    ASSERT_EQ(runProcess({"/bin/mkdir", scratch.file("temp")}).status, 0);
    EXPECT_EQ(runProcess({build + "/setup"}, {"TMPDIR=" + scratch.file("temp")}).status, 0);
    EXPECT_EQ(readText(build + "/example-setup.txt"), "Setup received: " + build + "/Setup1.Qel\n");

    if (!windowsBuildsPresent())
        MISSING_PIECE("the Windows builds are missing");
    std::string windows = scratch.file("build-readme-win64");
    built = configureAndBuild(project, windows,
                              {"-DCMAKE_TOOLCHAIN_FILE=" + sourceDirectory() + "/cmake/toolchain-x86_64-w64-mingw32.cmake"});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    runOrFail({prefix + "/bin/qelpack", "verify", windows + "/setup.exe"});
}

// The signing of doc/deployment.md: its openssl lines make the test
// certificate and password file, its osslsigncode lines sign and verify a
// package, and its qelsetup_add_package snippet signs from CMake and signs
// again when the certificate changes.
TEST_F(ExampleProject, ReadmeSigningSnippetsSignAndSignAgainWhenTheCertificateChanges)
{
    if (!windowsBuildsPresent() || access("/usr/bin/osslsigncode", X_OK) != 0 || access("/usr/bin/openssl", X_OK) != 0)
        MISSING_PIECE("the Windows builds, osslsigncode or openssl are missing");
    std::string shell = without(pageBlock("doc/deployment.md", "sh", "osslsigncode sign"), TIMESTAMP);
    std::string certificateLines = shell.substr(0, shell.find("osslsigncode"));

    // On the command line, in a directory holding a package.
    std::string signing = scratch.file("signing");
    runOrFail({"/bin/mkdir", signing});
    runOrFail({prefix + "/bin/qelpack", "build", "--library", mingwDirectory(64) + "/samples/sample_setup.dll",
               "--name", "Setup1.Qel", "-o", signing + "/setup.exe"});
    ProcessResult signedByHand = runProcess({"/bin/sh", "-ec", "cd \"$0\" && " + shell, signing});
    ASSERT_EQ(signedByHand.status, 0) << signedByHand.output << signedByHand.errors;
    EXPECT_NE(signedByHand.output.find("Signature verification: ok"), std::string::npos) << signedByHand.output;
    runOrFail({prefix + "/bin/qelpack", "verify", signing + "/setup-signed.exe"});

    // From CMake: the README's project with the page's signing call instead of the plain one.
    std::string project = scratch.file("readme-signed");
    runOrFail({"/bin/mkdir", project});
    std::string example = pageBlock("README.md", "cmake", "find_package(QelSetup CONFIG REQUIRED)");
    std::string lists = example.substr(0, example.find("qelsetup_add_package")) +
                        without(pageBlock("doc/deployment.md", "cmake", "SIGN_COMMAND sh -c"), TIMESTAMP);
    writeBytes(project + "/CMakeLists.txt", Bytes(lists.begin(), lists.end()));
    runOrFail({"/bin/cp", source + "/example_setup.c", source + "/example_setup.def", project});
    runOrFail({"/bin/cp", source + "/example.ico", project + "/product.ico"});
    auto makeCertificate = [&] { runOrFail({"/bin/sh", "-ec", "cd \"$0\" && " + certificateLines, project}); };
    makeCertificate();
    std::string build = scratch.file("build-readme-signed");
    ProcessResult built = configureAndBuild(
        project, build, {"-DCMAKE_TOOLCHAIN_FILE=" + sourceDirectory() + "/cmake/toolchain-x86_64-w64-mingw32.cmake"});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;
    auto verifiedAgainst = [&](const std::string& certificate) {
        return runProcess({"/usr/bin/osslsigncode", "verify", "-CAfile", certificate, "-in", build + "/setup.exe"})
                   .output.find("Signature verification: ok") != std::string::npos;
    };
    runOrFail({"/bin/cp", project + "/cert.pem", scratch.file("first-cert.pem")});
    EXPECT_TRUE(verifiedAgainst(scratch.file("first-cert.pem")));
    runOrFail({prefix + "/bin/qelpack", "verify", build + "/setup.exe"});

    // A new certificate (and password file): packed and signed again, by it.
    makeCertificate();
    ProcessResult again = runOrFail({cmakeCommand(), "--build", build});
    EXPECT_NE(again.output.find("Packing"), std::string::npos) << again.output;
    EXPECT_TRUE(verifiedAgainst(project + "/cert.pem"));
    EXPECT_FALSE(verifiedAgainst(scratch.file("first-cert.pem")));
}

} // namespace
