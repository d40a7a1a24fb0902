// qelpack verify vouches for a package only when it knows the stub by the
// digest of its code and data: each stub beside it, branded with any
// resources, built with each settings choice, signed or not, is known and
// its package sound, with no integrity record or one of the first form too;
// another program (a Windows test program, /bin/true), or a stub with one
// byte of its code or headers changed, is known to no qelpack, and its
// package, whatever record it carries, is not sound: verify exits 3
// ("cannot vouch"), apart from the 1 of damage, and says what it checked.
// The stubs beside qelpack are read when it runs; the table of earlier
// releases' stubs is well formed.
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "image/pe_image.h"
#include "pack/integrity_record.h"
#include "pack/package_inspector.h"
#include "pack/stub_identity.h"
#include "package/package_format.h"
#include "tests/support/installed_tree.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";
const char NAME[] = "Setup1.Qel";

// The integrity record a package carries.
enum RecordForm { NO_RECORD, FIRST_FORM_RECORD };

uint64_t loadLittle(const Bytes& bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; i--)
        value = value << 8 | bytes.at(at + i);
    return value;
}

// A package of the format's own layout around `image`: without a record,
// or with a record of the first form (32 bytes, no image digest) between
// the name and the trailer, as an older qelpack wrote them.
Bytes craftedPackage(const Bytes& image, const Bytes& library, RecordForm form)
{
    Bytes package = packageBytes(image, library, NAME);
    if (form == NO_RECORD)
        return package;
    Bytes trailer(package.end() - TRAILER_SIZE, package.end());
    package.resize(package.size() - TRAILER_SIZE);
    std::string name = NAME;
    PackageRecord record = makeRecord(library.data(), library.size(), &name, 0, 0);
    record.form = 1;
    record.check = recordCheckOf(record, &name);
    unsigned char bytes[RECORD_SIZE];
    encodeRecord(&record, bytes);
    package.insert(package.end(), bytes, bytes + FIRST_RECORD_CHECK_AT);
    for (int i = 0; i < 8; i++)
        package.push_back((unsigned char)(record.check >> (8 * i)));
    package.insert(package.end(), trailer.begin(), trailer.end());
    return package;
}

// verify's exit status, then its --json verdict, exit status, findings and
// stub as Python reads them (or the parser's error).
std::string verdictJson(const std::string& package)
{
    ProcessResult verified = runQelpack({"verify", "--json", package});
    ProcessResult result = runProcess(
        {PYTHON, "-c",
         "import json, sys; d = json.loads(sys.argv[1]); print(json.dumps([d['sound'], d['verdict'], "
         "d['exitStatus'], d['findings'], d['stub']], sort_keys=True))",
         verified.output});
    return std::to_string(verified.status) + " " +
           (result.status == 0 ? result.output : "unparsable: " + verified.output + result.errors);
}

std::string knownJson(uint64_t identity, const std::string& name, const std::string& release)
{
    return "{\"identity\": \"" + digestText(identity) + "\", \"known\": true, \"name\": \"" + name +
           "\", \"release\": " + (release.empty() ? std::string("null") : "\"" + release + "\"") + "}";
}

std::string unknownJson(uint64_t identity)
{
    return "{\"identity\": \"" + digestText(identity) + "\", \"known\": false, \"name\": null, \"release\": null}";
}

std::string unknownLine(const std::string& package, uint64_t identity)
{
    return package + ": cannot vouch for it: its stub is no QelSetup stub of this qelpack or of an earlier release "
                     "(the digest of its code and data is " + digestText(identity) +
           "): what it does when the package runs is not known\n";
}

// Expects verify to find nothing damaged in the package at `path` and
// still not vouch for it, its stub being `identity`.
void expectUnvouched(const std::string& path, uint64_t identity)
{
    ProcessResult verified = runQelpack({"verify", path});
    EXPECT_EQ(verified.status, 3) << verified.output << verified.errors;
    EXPECT_EQ(verified.output.find(": sound"), std::string::npos) << verified.output;
    EXPECT_EQ(verified.output.rfind(unknownLine(path, identity), 0), 0u) << verified.output;
    EXPECT_NE(verified.output.find(path + ": no damage found in what was checked: the trailer and the regions it "
                                          "gives; the stored name; the fill; the payload and the library it "
                                          "expands to"),
              std::string::npos)
        << verified.output;
    EXPECT_EQ(verdictJson(path), "3 [false, \"cannot vouch\", 3, [], " + unknownJson(identity) + "]\n");
}

// A Windows build's stub and sample, or "" when the build is missing.
struct Stub {
    std::string name, path, library;
};

std::vector<Stub> shippedStubs(bool* windows)
{
    std::vector<Stub> stubs = {{"qelsetup-posix", nativeStubPath(), nativeSamplePath("sample_setup")}};
    *windows = true;
    for (int bits : {32, 64}) {
        std::string build = mingwDirectory(bits);
        Stub stub = {bits == 32 ? "qelsetup-win32.exe" : "qelsetup-win64.exe", build + "/qelsetup.exe",
                     build + "/samples/sample_setup.dll"};
        if (fileExists(stub.path) && fileExists(stub.library))
            stubs.push_back(stub);
        else
            *windows = false;
    }
    return stubs;
}

// The file offset of a byte of the stub's code: the middle of a PE image's
// first section (.text), an ELF image's entry point.
size_t codeByte(const Bytes& stub)
{
    PeImage pe;
    std::string error;
    if (parsePeImage(stub, &pe, &error))
        return pe.sections.at(0).rawOffset + pe.sections.at(0).rawSize / 2;
    uint64_t entry = loadLittle(stub, 0x18, 8), programHeaders = loadLittle(stub, 0x20, 8);
    for (uint64_t i = 0; i < loadLittle(stub, 0x38, 2); i++) {
        size_t at = programHeaders + i * loadLittle(stub, 0x36, 2);
        uint64_t offset = loadLittle(stub, at + 8, 8), address = loadLittle(stub, at + 16, 8);
        if (loadLittle(stub, at, 4) == 1 && entry >= address && entry - address < loadLittle(stub, at + 32, 8))
            return offset + (entry - address);
    }
    ADD_FAILURE() << "no loaded segment holds the entry point";
    return 0;
}

TEST(StubIdentity, OtherProgramsAreNeverVouchedFor)
{
    if (!fileExists(PYTHON))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::vector<Stub> programs = {{"/bin/true", "/bin/true", nativeSamplePath("sample_setup")}};
    std::string probe = mingwDirectory(64) + "/plain_loader.exe";
    std::string dll = mingwDirectory(64) + "/samples/sample_setup.dll";
    bool windows = fileExists(probe) && fileExists(dll);
    if (windows)
        programs.push_back({"a Windows test program", probe, dll});
    for (const Stub& program : programs) {
        for (RecordForm form : {NO_RECORD, FIRST_FORM_RECORD}) {
            SCOPED_TRACE(program.name + (form == NO_RECORD ? ", no record" : ", a record of the first form"));
            Bytes image = readBytes(program.path);
            std::string package = scratch.file("setup.pkg");
            writeBytes(package, craftedPackage(image, readBytes(program.library), form));
            expectUnvouched(package, stubIdentityOf(image));
            ProcessResult verified = runQelpack({"verify", package});
            EXPECT_NE(verified.output.find(form == NO_RECORD ? "note: has no integrity record"
                                                             : "note: has an integrity record of the first form"),
                      std::string::npos)
                << verified.output;
            // Damage still exits 1, the stub unknown or not.
            Bytes damaged = readBytes(package);
            damaged.at(damaged.size() - TRAILER_SIZE + TRAILER_RESERVED_AT) = 9;
            writeBytes(package, damaged);
            verified = runQelpack({"verify", package});
            EXPECT_EQ(verified.status, 1) << verified.output;
            EXPECT_NE(verified.output.find(unknownLine(package, stubIdentityOf(image))), std::string::npos)
                << verified.output;
            EXPECT_EQ(verified.output.find("no damage found"), std::string::npos) << verified.output;
        }
    }
    if (!windows)
        MISSING_PIECE("the 64-bit Windows build is missing in " << mingwDirectory(64));
}

// A stub of this qelpack with one byte of its code changed, or its entry
// point moved, packed by qelpack build with the current record, which then
// covers the changed image: nothing is damaged, and no qelpack knows it.
TEST(StubIdentity, ChangedStubIsKnownToNoQelpack)
{
    if (!fileExists(PYTHON))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    bool windows;
    for (const Stub& stub : shippedStubs(&windows)) {
        Bytes original = readBytes(stub.path);
        std::vector<std::pair<std::string, Bytes>> changes;
        Bytes code = original;
        code.at(codeByte(code)) ^= 0x01;
        changes.push_back({"a code byte", code});
        PeImage pe;
        std::string error;
        if (parsePeImage(original, &pe, &error)) {
            Bytes entry = original;
            entry.at(pe.optionalOffset + 16) ^= 0x10;   // AddressOfEntryPoint
            changes.push_back({"the entry point", entry});
        }
        for (const auto& change : changes) {
            SCOPED_TRACE(stub.name + ", " + change.first);
            std::string changed = scratch.file("changed-stub"), package = scratch.file("setup.pkg");
            writeBytes(changed, change.second);
            buildPackage(changed, stub.library, package, {"--name", NAME});
            expectUnvouched(package, stubIdentityOf(change.second));
            ProcessResult verified = runQelpack({"verify", package});
            EXPECT_NE(verified.output.find("; the integrity record against the library and the stored name; the "
                                           "stub image against the integrity record\n"),
                      std::string::npos)
                << verified.output;
        }
    }
    if (!windows)
        MISSING_PIECE("the Windows builds are missing in " << mingwDirectory(32) << " or " << mingwDirectory(64));
}

// Every package qelpack builds around its stubs, branded and settled in
// each way build offers, is sound, and its stub known as the file it was.
TEST(StubIdentity, ShippedStubsAreKnownWhateverBuildWritesIntoThem)
{
    if (!fileExists(PYTHON))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::string icon = scratch.file("app.ico"), manifest = scratch.file("app.manifest");
    runOrFail({PYTHON, sourceDirectory() + "/tests/support/make_test_icon.py", icon});
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                       "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
                       "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                       "</activeCodePage></windowsSettings></application></assembly>\n";
    writeBytes(manifest, Bytes(text.begin(), text.end()));
    const std::vector<std::vector<std::string>> settings = {
        {}, {"--exit-status", "setup"}, {"--exit-status", "zero", "--codec", "lzma"}};
    const std::vector<std::vector<std::string>> brandings = {
        {"--icon", icon, "--version-info", "ProductName=Example", "--version-info", "FileVersion=1.2.3.4",
         "--execution-level", "requireAdministrator"},
        {"--manifest", manifest, "--code-page", "utf-8"},
        {"--code-page", "utf-8"},
        {"--execution-level", "asInvoker", "--icon", icon}};
    bool windows;
    for (const Stub& stub : shippedStubs(&windows)) {
        Bytes plain = readBytes(stub.path);
        bool pe = looksLikePeImage(plain);
        struct Case {
            std::vector<std::string> options;
            bool branded, exitStatus;
        };
        std::vector<Case> cases;
        for (const auto& setting : settings) {
            bool exitStatus = !setting.empty() && setting[1] == "setup";
            cases.push_back({setting, false, exitStatus});
            for (const auto& branding : brandings)
                if (pe) {
                    cases.push_back({setting, true, exitStatus});
                    cases.back().options.insert(cases.back().options.end(), branding.begin(), branding.end());
                }
        }
        for (const Case& c : cases) {
            std::string described;
            for (const std::string& option : c.options)
                described += " " + option;
            SCOPED_TRACE(stub.name + described);
            std::string package = scratch.file("setup.pkg");
            std::vector<std::string> extra = {"--name", NAME};
            extra.insert(extra.end(), c.options.begin(), c.options.end());
            buildPackage(stub.path, stub.library, package, extra);
            Bytes built = readBytes(package);
            Bytes image(built.begin(), built.begin() + trailerOf(built).payloadOffset);
            // The settings are written; the resources too when asked for.
            EXPECT_NE(image, plain);
            EXPECT_EQ(image != settledStub(plain, c.exitStatus), c.branded);
            ProcessResult verified = runQelpack({"verify", package});
            EXPECT_EQ(verified.status, 0) << verified.output;
            EXPECT_EQ(verified.output, package + ": sound\n");
            EXPECT_EQ(stubIdentityOf(image), stubIdentityOf(plain));
            EXPECT_EQ(verdictJson(package),
                      "0 [true, \"sound\", 0, [], " + knownJson(stubIdentityOf(plain), stub.name, "") + "]\n");
        }
        if (!pe)
            continue;
        // The header checksum a signing tool writes.
        SCOPED_TRACE(stub.name + ", a header checksum");
        std::string package = scratch.file("setup.pkg");
        buildPackage(stub.path, stub.library, package, {"--name", NAME, "--icon", icon});
        Bytes built = readBytes(package);
        PeImage image;
        std::string error;
        ASSERT_TRUE(parsePeImage(built, &image, &error)) << error;
        built.at(image.checksumOffset) = 0x5A;
        built.at(image.checksumOffset + 2) = 0x01;
        writeBytes(package, built);
        ProcessResult verified = runQelpack({"verify", package});
        EXPECT_EQ(verified.output, package + ": sound\n");
    }
    if (!windows)
        MISSING_PIECE("the Windows builds are missing in " << mingwDirectory(32) << " or " << mingwDirectory(64));
}

// A package of one of qelpack's stubs without an integrity record, or with
// one of the first form, is vouched for as far as it goes: the stub is
// known by its own digest, which no record needs to give; the library is
// checked as the stream gives it, and the notes say what the record does
// not cover.
TEST(StubIdentity, KnownStubWithoutACoveringRecordIsSound)
{
    ScratchDirectory scratch;
    bool windows;
    for (const Stub& stub : shippedStubs(&windows)) {
        for (RecordForm form : {NO_RECORD, FIRST_FORM_RECORD}) {
            SCOPED_TRACE(stub.name + (form == NO_RECORD ? ", no record" : ", a record of the first form"));
            std::string package = scratch.file("setup.pkg");
            writeBytes(package, craftedPackage(readBytes(stub.path), readBytes(stub.library), form));
            ProcessResult verified = runQelpack({"verify", package});
            EXPECT_EQ(verified.status, 0) << verified.output;
            std::string recordNote = form == NO_RECORD ? NO_RECORD_NOTE
                                                       : "has an integrity record of the first form (built by an "
                                                         "older qelpack), which does not cover the stub image";
            EXPECT_EQ(verified.output, package + ": sound\n" + package + ": note: " + recordNote + "\n" + package +
                                           ": note: its stub is " + stub.name +
                                           " of this qelpack, known by the digest of its code and data\n");
        }
    }
    if (!windows)
        MISSING_PIECE("the Windows builds are missing in " << mingwDirectory(32) << " or " << mingwDirectory(64));
}

// qelpack knows the stubs it finds beside itself when it runs (where build
// takes them from), and those of earlier releases from its table; none
// other.
TEST(StubIdentity, TheStubsBesideQelpackAreReadWhenItRuns)
{
    if (!fileExists(PYTHON))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::string copy = scratch.file("bin/qelpack");
    mkdir(scratch.file("bin").c_str(), 0755);
    mkdir(scratch.file("bin/stubs").c_str(), 0755);
    writeBytes(copy, readBytes(qelpackPath()));
    chmod(copy.c_str(), 0755);
    Bytes changed = readBytes(nativeStubPath());
    changed.at(codeByte(changed)) ^= 0x01;
    writeBytes(scratch.file("bin/stubs/qelsetup-posix"), changed);

    std::string ownPackage = scratch.file("own.pkg"), changedPackage = scratch.file("changed.pkg");
    buildPackage(nativeStubPath(), nativeSamplePath("sample_setup"), ownPackage);
    buildPackage(scratch.file("bin/stubs/qelsetup-posix"), nativeSamplePath("sample_setup"), changedPackage);

    // The copy knows the changed stub beside it as its own.
    ProcessResult verified = runProcess({copy, "verify", changedPackage});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, changedPackage + ": sound\n");
    ProcessResult json = runProcess({copy, "verify", "--json", changedPackage});
    EXPECT_NE(json.output.find(knownJson(stubIdentityOf(changed), "qelsetup-posix", "")), std::string::npos)
        << json.output;

    // The build's stub is not beside the copy: only the table can name it.
    uint64_t identity = stubIdentityOf(readBytes(nativeStubPath()));
    const KnownStub* released = identifyStub(releasedStubs(), identity);
    verified = runProcess({copy, "verify", ownPackage});
    if (released) {
        EXPECT_EQ(verified.status, 0) << verified.output;
        EXPECT_EQ(verified.output, ownPackage + ": sound\n" + ownPackage + ": note: its stub is qelsetup-posix of an "
                                   "earlier qelpack (" + released->release + "), known by the digest of its code "
                                   "and data\n");
    } else {
        EXPECT_EQ(verified.status, 3) << verified.output;
        EXPECT_EQ(verified.output.rfind(unknownLine(ownPackage, identity), 0), 0u) << verified.output;
    }
}

// The identity is the digest its definition gives, written again apart
// from qelpack (tests/support/stub_identity.py): of each stub's file, and of
// the image in packages built from it, branded or not, and around another
// program. The table of earlier releases holds identities of this form.
TEST(StubIdentity, IdentityIsTheDigestItsDefinitionGives)
{
    if (!fileExists(PYTHON))
        MISSING_PIECE("python3 is missing");
    ScratchDirectory scratch;
    std::string script = sourceDirectory() + "/tests/support/stub_identity.py";
    std::string icon = scratch.file("app.ico");
    runOrFail({PYTHON, sourceDirectory() + "/tests/support/make_test_icon.py", icon});
    auto definition = [&](const std::string& file, long long length) {
        return runOrFail({PYTHON, script, file, std::to_string(length)}).output;
    };
    bool windows;
    for (const Stub& stub : shippedStubs(&windows)) {
        SCOPED_TRACE(stub.name);
        Bytes plain = readBytes(stub.path);
        EXPECT_EQ(definition(stub.path, plain.size()), digestText(stubIdentityOf(plain)) + "\n");
        std::vector<std::vector<std::string>> cases = {{"--exit-status", "setup"}};
        if (looksLikePeImage(plain))
            cases.push_back({"--icon", icon, "--version-info", "ProductName=Example", "--code-page", "utf-8"});
        for (const auto& options : cases) {
            std::string package = scratch.file("setup.pkg");
            buildPackage(stub.path, stub.library, package, options);
            Bytes built = readBytes(package);
            uint32_t imageEnd = trailerOf(built).payloadOffset;
            EXPECT_EQ(definition(package, imageEnd), digestText(stubIdentityOf(plain)) + "\n");
        }
    }
    std::string package = scratch.file("other.pkg");
    Bytes other = readBytes("/bin/true");
    writeBytes(package, craftedPackage(other, readBytes(nativeSamplePath("sample_setup")), NO_RECORD));
    EXPECT_EQ(definition(package, other.size()), digestText(stubIdentityOf(other)) + "\n");
    if (!windows)
        MISSING_PIECE("the Windows builds are missing in " << mingwDirectory(32) << " or " << mingwDirectory(64));
}

// The earlier releases' stubs: each release shipped the three stubs once,
// each under a name build looks for, with an identity of its own.
TEST(StubIdentity, TableOfEarlierReleasesIsWellFormed)
{
    std::vector<KnownStub> released = releasedStubs();
    ASSERT_FALSE(released.empty());
    std::map<std::string, std::set<std::string>> names;
    std::set<uint64_t> identities;
    for (const KnownStub& stub : released) {
        SCOPED_TRACE(stub.name + " " + stub.release);
        EXPECT_TRUE(stub.name == "qelsetup-win32.exe" || stub.name == "qelsetup-win64.exe" ||
                    stub.name == "qelsetup-posix");
        EXPECT_FALSE(stub.release.empty());
        for (char c : stub.release)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F && c != '"' && c != '\\') << (int)c;
        EXPECT_NE(stub.identity, 0u);
        EXPECT_TRUE(identities.insert(stub.identity).second) << "an identity stands twice";
        EXPECT_TRUE(names[stub.release].insert(stub.name).second) << "a stub stands twice";
    }
    for (const auto& release : names)
        EXPECT_EQ(release.second.size(), 3u) << release.first;
}

} // namespace
