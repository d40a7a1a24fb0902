// qelpack as its users run it: packages built from real libraries extract
// back to them byte for byte and verify as sound; bad input is refused with
// a clear message and exit status 1 (2 for usage), and never leaves a
// partial output; verify names each kind of damage.
#include <dirent.h>
#include <unistd.h>
#include <string.h>

#include <gtest/gtest.h>

#include "pack/package_builder.h"
#include "image/pe_image.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Arguments;


// Collects, in list order, those of four fixed mingw DLL paths that exist on this machine; the
// result is empty when none is installed, and the round-trip test then reports the DLLs as
// missing.
std::vector<std::string> realLibraries()
{
    std::vector<std::string> found;
    for (const char* path : {"/usr/i686-w64-mingw32/lib/zlib1.dll",
                             "/usr/i686-w64-mingw32/lib/libwinpthread-1.dll",
                             "/usr/lib/gcc/i686-w64-mingw32/12-win32/libgcc_s_dw2-1.dll",
                             "/usr/x86_64-w64-mingw32/lib/zlib1.dll"})
        if (fileExists(path))
            found.push_back(path);
    return found;
}

// Names every entry of the directory except "." and "..", in readdir's order rather than sorted;
// path must name a directory that can be opened, since the loop reads from whatever opendir
// returned.
std::vector<std::string> directoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* directory = opendir(path.c_str());
    while (dirent* entry = readdir(directory))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, ".."))
            names.push_back(entry->d_name);
    closedir(directory);
    return names;
}

// Every installed DLL goes through build, extract and verify twice, once with the default options
// and once with --fast; the package and extracted paths are the same in every round.
TEST(Qelpack, RealLibrariesRoundTripInBothModes)
{
    std::vector<std::string> libraries = realLibraries();
    if (libraries.empty())
        MISSING_PIECE("the mingw DLLs are missing");
    ScratchDirectory scratch;
    for (const std::string& library : libraries) {
        for (const char* mode : {"", "--fast"}) {
            std::string package = scratch.file("package"), extracted = scratch.file("extracted");
            Arguments build = {"build", "--stub", nativeStubPath(), "--library", library, "--name", "Setup1.Qel",
                               "-o", package, "--force"};
            // The default round's mode is the empty string, whose first character is zero, so
            // nothing is appended to the build arguments.
            if (*mode)
                build.push_back(mode);
            ProcessResult built = runQelpack(build);
            ASSERT_EQ(built.status, 0) << built.errors;
            EXPECT_NE(built.output.find("compressed to"), std::string::npos);
            ProcessResult unpacked = runQelpack({"extract", package, "-o", extracted});
            ASSERT_EQ(unpacked.status, 0) << unpacked.errors;
            // The library and the test's mode are streamed into the failure message so a mismatch
            // names which DLL and which round broke.
            EXPECT_EQ(readBytes(extracted), readBytes(library)) << library << " " << mode;
            // Structurally sound; only the kind of library differs from the stub's.
            ProcessResult verified = runQelpack({"verify", package});
            // Only verify's standard output is compared here, not its exit status.
            EXPECT_EQ(verified.output, package + ": the payload is not an ELF shared library\n");
        }
    }
}

// A package is the settled stub unchanged, then the compressed stream, then the name with its zero
// byte, and finally the 24-byte trailer; info reports the same offsets.
TEST(Qelpack, PackageLayoutFollowsTheStubUnchanged)
{
    ScratchDirectory scratch;
    Bytes library = randomBytes(50000, 3, 10);
    writeBytes(scratch.file("lib"), library);
    buildPackage(nativeStubPath(), scratch.file("lib"), scratch.file("pkg"), {"--name", "Setup1.Qel", "--force"});
    Bytes stub = settledStub(readBytes(nativeStubPath()));
    Bytes package = readBytes(scratch.file("pkg"));
    // More than the stub plus a trailer, so the trailer read below lies inside the package and at
    // least one byte is left for the payload.
    ASSERT_GT(package.size(), stub.size() + 24);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), package.begin()));
    PackageTrailer trailer;
    // The trailer is always the last 24 bytes of the package; decodeTrailer fills the struct from
    // them.
    decodeTrailer(&package[package.size() - 24], &trailer);
    EXPECT_EQ(trailer.payloadOffset, stub.size());
    // The name starts right where the stream ends, with no gap between them.
    EXPECT_EQ(trailer.nameOffset, trailer.payloadEnd);
    EXPECT_EQ(trailer.reserved, 0u);
    // Eleven bytes cover the ten characters of the name and its terminating zero.
    EXPECT_EQ(memcmp(&package[trailer.nameOffset], "Setup1.Qel", 11), 0);
    Bytes stream(package.begin() + trailer.payloadOffset, package.begin() + trailer.payloadEnd);
    EXPECT_EQ(expand(stream), library);
    // The stream also equals what the test's own compress gives for the library, so build used no
    // other setting than compress's.
    EXPECT_EQ(stream, compress(library));

    ProcessResult info = runQelpack({"info", scratch.file("pkg")});
    EXPECT_EQ(info.status, 0);
    // info prints the field name, two spaces, then the value, e.g. "payloadOffset  " followed by
    // the stub's size in decimal.
    EXPECT_NE(info.output.find("payloadOffset  " + std::to_string(stub.size())), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("\"Setup1.Qel\""), std::string::npos);
    EXPECT_NE(info.output.find("the library's digest in lanes)"), std::string::npos) << info.output;
}

// Without --name, build stores a nameOffset of 0; verify accepts that, and info prints a "(none"
// note in place of a name.
TEST(Qelpack, WithoutANameTheNameOffsetIsZero)
{
    ScratchDirectory scratch;
    buildPackage(nativeStubPath(), nativeSamplePath("sample_setup"), scratch.file("pkg"));
    Bytes package = readBytes(scratch.file("pkg"));
    PackageTrailer trailer;
    decodeTrailer(&package[package.size() - 24], &trailer);
    EXPECT_EQ(trailer.nameOffset, 0u);
    EXPECT_EQ(runQelpack({"verify", scratch.file("pkg")}).status, 0);
    EXPECT_NE(runQelpack({"info", scratch.file("pkg")}).output.find("(none"), std::string::npos);
}

TEST(Qelpack, EmptyLibraryGivesAStreamOfJustTheEndMarker)
{
    ScratchDirectory scratch;
    writeBytes(scratch.file("lib"), {});
    buildPackage(nativeStubPath(), scratch.file("lib"), scratch.file("pkg"), {"--force"});
    // The empty library still builds and extracts with status 0, and the extracted file has zero
    // bytes.
    ASSERT_EQ(runQelpack({"extract", scratch.file("pkg"), "-o", scratch.file("out")}).status, 0);
    EXPECT_EQ(fileSize(scratch.file("out")), 0);
}

// A PE stub copy with its checksum or certificate table set.
Bytes patchedPe(const std::string& path, uint32_t checksum, uint32_t certificateSize)
{
    Bytes bytes = readBytes(path);
    PeImage image;
    std::string error;
    EXPECT_TRUE(parsePeImage(bytes, &image, &error)) << error;
    // The checksum is written little-endian, lowest byte first, at the offset parsePeImage found
    // for it.
    uint32_t at = image.checksumOffset;
    for (int i = 0; i < 4; i++)
        bytes[at + i] = (unsigned char)(checksum >> (8 * i));
    // The checksum sits 64 bytes into the optional header and the directory count at 92 (PE32) or
    // 108 (PE32+), with the directories 4 bytes after it; so they start at at + 32 for PE32 and at
    // at + 48 for PE32+.
    uint32_t directories = at + (image.isPe32Plus ? 108 : 92) - 64 + 4;   // the data directories
    // Each data directory is 8 bytes, an address and then a size; the certificate table is the
    // fifth, index 4, 32 bytes in.
    uint32_t certificate = directories + 8 * 4;
    for (int i = 0; i < 4; i++) {
        // A non-zero size gets the address 0x1000 so the table looks present; a zero size clears
        // both words, leaving the directory empty.
        bytes[certificate + i] = (unsigned char)((certificateSize ? 0x1000u : 0u) >> (8 * i));
        bytes[certificate + 4 + i] = (unsigned char)(certificateSize >> (8 * i));
    }
    return bytes;
}

struct Refusal {
    const char* name;
    const char* expected;   // part of the message
};

// Every case must exit with status 1, print its expected phrase on standard error, and leave the
// existing out file holding "old", so a refused build never writes its output.
TEST(Qelpack, BuildRefusesWhatTheStubCouldNotCarry)
{
    const char* pe = "/usr/i686-w64-mingw32/lib/zlib1.dll";
    if (!fileExists(pe))
        MISSING_PIECE(pe << " is missing (a mingw DLL)");
    ScratchDirectory scratch;
    writeBytes(scratch.file("lib"), randomBytes(1000, 1));
    // A settings block planted in the DOS program makes a DLL pass for a stub.
    auto planted = [](Bytes bytes) {
        // Twelve bytes: the eight characters and four zero bytes, written at offset 0x50 of the
        // copy.
        memcpy(&bytes[0x50], "QelStub:\0\0\0\0", 12);
        return bytes;
    };
    // checksum.exe has the block and a non-zero checksum, so it is refused for its checksum.
    writeBytes(scratch.file("checksum.exe"), planted(patchedPe(pe, 0x1234, 0)));
    // signed.exe has the block and a certificate table of 0x200 bytes.
    writeBytes(scratch.file("signed.exe"), planted(patchedPe(pe, 0, 0x200)));
    // bare.exe has neither checksum nor certificate but no block either; even with --force it is
    // refused for the settings block.
    writeBytes(scratch.file("bare.exe"), patchedPe(pe, 0, 0));
    // foreign.exe lacks the block, so it is reported as not a stub although its checksum is also
    // set.
    writeBytes(scratch.file("foreign.exe"), patchedPe(pe, 0x1234, 0));   // a program's checksum, no block
    // plain.exe has the block, a zero checksum and no certificate, and is the one stub that builds
    // at the end of the test.
    writeBytes(scratch.file("plain.exe"), planted(patchedPe(pe, 0, 0)));
    writeBytes(scratch.file("setup.c"), {'i', 'n', 't', ' ', 'x', ';', '\n'});
    // A real package, offered as the stub so that build must recognise a package it made itself.
    buildPackage(nativeStubPath(), scratch.file("lib"), scratch.file("already"), {"--force"});
    // Any write by a refused build would change these three bytes, which each case checks
    // afterwards.
    writeBytes(scratch.file("out"), {'o', 'l', 'd'});

    // Appended to the messages for files that are not stubs, so those cases compare the whole
    // message up to its newline.
    const std::string leaveOut = "; leave out --stub (or STUB in qelsetup_add_package): qelpack picks its own stub "
                                 "for the library's machine\n";
    struct Case {
        Arguments extra;
        std::string stub;
        std::string expected;
    };
    std::vector<Case> cases = {
        {{}, scratch.file("already"), "already a package"},
        {{}, scratch.file("checksum.exe"), "checksum"},
        {{}, scratch.file("signed.exe"), "certificate"},
        {{"--force"}, scratch.file("bare.exe"), "settings block"},
        // Not a stub at all: said so, whatever else is wrong with it, and --stub is what to leave out.
        {{}, scratch.file("foreign.exe"),
         scratch.file("foreign.exe") + ": it is not a QelSetup stub but a Windows program or DLL (it lacks the "
         "settings block every stub of this qelpack holds)" + leaveOut},
        {{}, nativeSamplePath("sample_setup"),
         "not a QelSetup stub but an ELF program or library (it lacks the settings block every stub of this qelpack "
         "holds)" + leaveOut},
        {{}, scratch.file("setup.c"), "not a QelSetup stub but no program at all (neither a PE nor an ELF image)"},
        {{}, qelpackPath(), qelpackPath() + ": it is qelpack itself, not a QelSetup stub" + leaveOut},
        {{"--name", "dir/Setup1.Qel"}, nativeStubPath(), "path separator"},
        {{"--name", "dir\\Setup1.Qel"}, nativeStubPath(), "path separator"},
        {{"--name", std::string(256, 'n')}, nativeStubPath(), "255"},
        {{}, scratch.file("missing"), "cannot open"},
    };
    for (const Case& c : cases) {
        Arguments build = {"build", "--stub", c.stub, "--library", scratch.file("lib"), "-o", scratch.file("out")};
        // The case's extra options follow the base arguments.
        build.insert(build.end(), c.extra.begin(), c.extra.end());
        ProcessResult result = runQelpack(build);
        EXPECT_EQ(result.status, 1) << c.expected;
        EXPECT_NE(result.errors.find(c.expected), std::string::npos) << result.errors;
        // The Bytes braces are wrapped in parentheses because their comma would otherwise split
        // the macro's arguments.
        EXPECT_EQ(readBytes(scratch.file("out")), (Bytes{'o', 'l', 'd'})) << c.expected;
    }
    // A missing library is refused too; only its status is checked, so it stays outside the table.
    ProcessResult missingLibrary = runQelpack({"build", "--stub", nativeStubPath(), "--library", scratch.file("nope"),
                                            "-o", scratch.file("out")});
    EXPECT_EQ(missingLibrary.status, 1);
    // Nine entries remain: lib, the five .exe copies, setup.c, already and out; the missing and
    // nope paths were never created, and any tenth entry would be a leftover temporary file.
    EXPECT_EQ(directoryEntries(scratch.path).size(), 9u) << "a temporary file was left behind";
    // plain.exe is the positive control: the same DLL as the refused copies, but with the block, a
    // zero checksum and no certificate, it builds with status 0.
    EXPECT_EQ(runQelpack({"build", "--stub", scratch.file("plain.exe"), "--library", scratch.file("lib"), "-o",
                       scratch.file("fine"), "--force"}).status, 0);
}

TEST(Qelpack, LibraryOf2GiBIsRefusedBeforeReading)
{
    // A sparse file: the refusal comes from its size, so nothing is read.
    ScratchDirectory scratch;
    writeBytes(scratch.file("huge"), {});
    // Extends the empty file to exactly 2^31 bytes, the smallest size the "2 GiB or larger"
    // message covers.
    ASSERT_EQ(truncate(scratch.file("huge").c_str(), 1LL << 31), 0);
    ProcessResult result = runQelpack({"build", "--stub", nativeStubPath(), "--library", scratch.file("huge"), "-o",
                                    scratch.file("out")});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.errors.find("2 GiB or larger"), std::string::npos) << result.errors;
    // The refusal leaves no output file behind.
    EXPECT_FALSE(fileExists(scratch.file("out")));
}

TEST(Qelpack, NamesThatCannotBeStored)
{
    // The name, and the words of the refusal ("" when it is stored), for a
    // package in the system's ANSI code page and for one that declares UTF-8.
    struct Case {
        std::string name, ansi, utf8;
    };
    // The ANSI refusal for names outside plain ASCII; with UTF-8 declared, the UTF-8 name is
    // stored, while a lone 0xE9 byte is refused as "not UTF-8".
    const std::string utf8Refusal = "Give a name in plain ASCII, or add --code-page utf-8";
    for (const Case& c : std::vector<Case>{
             {"Setup1.Qel", "", ""},
             {"", "", ""},
             {std::string(255, 'n'), "", ""},
             {std::string("a\0b", 3), "NUL", "NUL"},
             {std::string(256, 'n'), "longer than 255", "longer than 255"},
             {"a/b", "path separator", "path separator"},
             {"a\\b", "path separator", "path separator"},
             {"Setup\x1b]0;owned\x07.Qel", "control character 0x1B", "control character 0x1B"},
             {"Setup\r.Qel", "control character 0x0D", "control character 0x0D"},
             {"Setup\x7f.Qel", "control character 0x7F", "control character 0x7F"},
             {"C:Setup.Qel", "':'", "':'"},
             {"Setup?.Qel", "'?'", "'?'"},
             {"Setup*.Qel", "'*'", "'*'"},
             {"<Setup>.Qel", "'<'", "'<'"},
             {"Setup|1.Qel", "'|'", "'|'"},
             {"\"Setup\".Qel", "'\"'", "'\"'"},
             {"Установка.Qel", utf8Refusal, ""},
             {"Setup\xe9.Qel", utf8Refusal, "not UTF-8"},
         }) {
        // checkStoredName returns an empty string for a name it stores and the refusal's text
        // otherwise; find of an empty expectation always succeeds, so the empty() checks are what
        // tell acceptance apart.
        EXPECT_NE(checkStoredName(c.name, false).find(c.ansi), std::string::npos) << c.name;
        EXPECT_EQ(checkStoredName(c.name, false).empty(), c.ansi.empty()) << c.name;
        EXPECT_NE(checkStoredName(c.name, true).find(c.utf8), std::string::npos) << c.name;
        EXPECT_EQ(checkStoredName(c.name, true).empty(), c.utf8.empty()) << c.name;
    }
}

// A usage error is its one line and a pointer to --help, so that the
// line stays in sight; only a run with no command at all shows the usage.
TEST(Qelpack, UsageErrorsExitWithTwo)
{
    // Every usage error ends with this pointer line, right after its own message line.
    const std::string pointer = "(qelpack --help shows the usage)\n";
    struct Case {
        Arguments arguments;
        std::string said;   // the line before the pointer
    };
    for (const Case& c : std::vector<Case>{
             {{"frobnicate"}, "unknown command frobnicate"},
             {{"build", "--stub", "x", "--library", "y"}, "build needs -o OUT"},
             {{"build", "-o", "y"}, "build needs --library LIB"},
             {{"build", "--library", "y", "-o", "z", "extra"}, "build takes no operand extra"},
             {{"build", "--stub"}, "--stub needs a value"},
             {{"build", "--stub", "", "--library", "y", "-o", "z"}, "--stub needs a value"},
             {{"build", "--library", "", "-o", "z"}, "--library needs a value"},
             {{"build", "--library", "y", "--output="}, "--output needs a value"},
             {{"build", "--library", "y", "-o", "z", "--icon="}, "--icon needs a value"},
             {{"build", "--library", "y", "-o", "z", "--lzma"}, "unknown option --lzma"},
             {{"build", "--library", "y", "-o", "z", "--codec", "zip"}, "unknown codec zip (lzss or lzma)"},
             {{"build", "--library", "y", "-o", "z", "--exit-status", "one"}, "unknown exit status one (setup or zero)"},
             {{"build", "--library", "y", "-o", "z", "--code-page", "1252"}, "unknown code page 1252 (utf-8 or ansi)"},
             {{"build", "--library", "y", "-o", "z", "--execution-level", "admin"},
              "unknown execution level admin (asInvoker, highestAvailable or requireAdministrator)"},
             {{"build", "--library", "y", "-o", "z", "--version-info", "Version=1"},
              "unknown --version-info key Version (known: CompanyName, FileDescription, FileVersion, InternalName, "
              "LegalCopyright, OriginalFilename, ProductName, ProductVersion, Comments)"},
             {{"build", "--library", "y", "-o", "z", "--manifest", "m", "--execution-level", "asInvoker"},
              "--manifest and --execution-level cannot be given together (put the level in your manifest)"},
             {{"info"}, "info takes one package"},
             {{"info", "a", "b"}, "info takes one package"},
             {{"extract", "pkg"}, "extract needs -o OUT"},
             {{"extract", "pkg", "-o", ""}, "-o needs a value"},
             {{"verify", "--bogus", "pkg"}, "unknown option --bogus"}}) {
        ProcessResult result = runQelpack(c.arguments);
        EXPECT_EQ(result.status, 2) << c.said;
        // Standard error must be exactly the prefixed message line and the pointer, nothing more.
        EXPECT_EQ(result.errors, "qelpack: " + c.said + "\n" + pointer);
        EXPECT_EQ(result.output, "");
    }
    ProcessResult bare = runQelpack({});
    EXPECT_EQ(bare.status, 2);
    // rfind with position 0 is true only when the text starts with the given words: the no-command
    // message, then the usage.
    EXPECT_EQ(bare.errors.rfind("qelpack: no command given\nusage: qelpack build", 0), 0u) << bare.errors;
    ProcessResult help = runQelpack({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("qelpack build"), std::string::npos);
    // --help after a command also exits 0.
    EXPECT_EQ(runQelpack({"build", "--help"}).status, 0);
}

// info and extract refuse a file without a trailer on standard error with status 1, while verify
// prints its finding on standard output.
TEST(Qelpack, NonPackagesAreNamedSo)
{
    ScratchDirectory scratch;
    writeBytes(scratch.file("plain"), randomBytes(100, 1));
    for (const Arguments& arguments : std::vector<Arguments>{
             {"info", scratch.file("plain")}, {"extract", scratch.file("plain"), "-o", scratch.file("out")}}) {
        ProcessResult result = runQelpack(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.errors.find("not a package"), std::string::npos) << result.errors;
    }
    // The refused extract left no output file.
    EXPECT_FALSE(fileExists(scratch.file("out")));
    ProcessResult verified = runQelpack({"verify", scratch.file("plain")});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("not a package"), std::string::npos);
}

} // namespace
