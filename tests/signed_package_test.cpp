// Packages signed with Authenticode, as a release pipeline signs them: with
// osslsigncode and a throw-away certificate that openssl makes for the
// test. The signature covers the payload and the trailer; the stub still
// finds its trailer before the certificate table, and only there, so a
// second package hidden in or behind the table never runs; qelpack reads,
// checks and unpacks signed packages, and reports anything in the table
// beside the signature; and the 64-bit stub runs them under wine64, its
// boxes read from Wine's relay log as in wine_stub_test.cpp.
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include "package/package_trailer.h"
#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

const char OPENSSL[] = "/usr/bin/openssl";
const char OSSLSIGNCODE[] = "/usr/bin/osslsigncode";

// The 64-bit stub's image base.
const uint64_t IMAGE_BASE = 0x140000000;

typedef std::vector<std::string> Texts;

uint32_t load32(const Bytes& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

void store32(Bytes* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = (unsigned char)(value >> 8 * i);
}

// Where the image's certificate-table entry lies in the file.
size_t certificateEntryAt(const Bytes& image)
{
    size_t pe = load32(image, PE_HEADER_POINTER_AT);
    bool plus = (image[pe + PE_MAGIC_AT] | image[pe + PE_MAGIC_AT + 1] << 8) == PE32_PLUS_MAGIC;
    return pe + PE32_DIRECTORY_COUNT_AT + (plus ? PE32_PLUS_EXTRA : 0) + CERTIFICATE_ENTRY_AT;
}

uint16_t load16(const Bytes& bytes, size_t at)
{
    return (uint16_t)(bytes[at] | bytes[at + 1] << 8);
}

// The last bytes of a package from its stream on (stream, name, fill with
// the record, trailer), moved to offset `at` of another file: the
// trailer's offsets follow them there.
Bytes packageTailAt(const Bytes& package, size_t at)
{
    PackageTrailer trailer;
    decodeTrailer(&package[package.size() - TRAILER_SIZE], &trailer);
    Bytes tail(package.begin() + trailer.payloadOffset, package.end());
    uint32_t shift = (uint32_t)at - trailer.payloadOffset;
    trailer.payloadOffset += shift;
    trailer.payloadEnd += shift;
    if (trailer.nameOffset)
        trailer.nameOffset += shift;
    encodeTrailer(&trailer, &tail[tail.size() - TRAILER_SIZE]);
    return tail;
}

// Grows the signed file's table by `extra`, appended at its end (the end of
// the file): inside its last entry when `inEntry`, whose dwLength grows
// with it (the file has one entry, osslsigncode's), and in the image's
// certificate directory.
Bytes growTable(Bytes file, const Bytes& extra, bool inEntry = true)
{
    size_t entry = certificateEntryAt(file);
    uint32_t offset = load32(file, entry), size = load32(file, entry + 4);
    if (inEntry)
        store32(&file, offset, load32(file, offset) + (uint32_t)extra.size());
    store32(&file, entry + 4, size + (uint32_t)extra.size());
    file.insert(file.end(), extra.begin(), extra.end());
    return file;
}

// The PE header checksum of `image` (the sum of its 16-bit words with the
// carries folded in, the checksum field itself left out, plus the file's
// length), written into the optional header, as a signing tool leaves it.
void storeChecksum(Bytes* image)
{
    size_t at = load32(*image, PE_HEADER_POINTER_AT) + PE_MAGIC_AT + 64;
    store32(image, at, 0);
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < image->size(); i += 2) {
        sum += load16(*image, i);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (image->size() % 2)
        sum += image->back();
    sum = (sum & 0xFFFF) + (sum >> 16);
    store32(image, at, (uint32_t)(sum + image->size()));
}

// A second package hidden in a signed one: package B's whole tail put
// behind the PKCS#7 blob inside the certificate table, which the
// signature does not cover.
Bytes hideInTable(const Bytes& signedPackage, const Bytes& other)
{
    Bytes file = growTable(signedPackage, packageTailAt(other, signedPackage.size()));
    storeChecksum(&file);
    return file;
}

// The same tail appended behind the table, the headers left as they are.
Bytes appendBehindTable(const Bytes& signedPackage, const Bytes& other)
{
    Bytes file = signedPackage;
    Bytes tail = packageTailAt(other, signedPackage.size());
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// A deliberately naive reader, as an older stub or another tool might
// be: the trailer is the file's last 24 bytes, and the library is what the
// stream at its payloadOffset expands to; empty when those bytes are no
// trailer.
Bytes naiveLibrary(const Bytes& file)
{
    PackageTrailer trailer;
    decodeTrailer(&file[file.size() - TRAILER_SIZE], &trailer);
    if (!hasPackageSignature(&trailer) || trailer.payloadOffset >= file.size())
        return Bytes();
    return expand(Bytes(file.begin() + trailer.payloadOffset, file.end()));
}

struct SignedPackage : ::testing::Test {
    ScratchDirectory scratch;
    std::string build64;

    void SetUp() override
    {
        build64 = mingwDirectory(64);
        if (access(OPENSSL, X_OK) != 0 || access(OSSLSIGNCODE, X_OK) != 0)
            MISSING_PIECE("openssl or osslsigncode is missing (apt-get install openssl osslsigncode)");
        if (!fileExists(build64 + "/qelsetup.exe") || !fileExists(mingwDirectory(32) + "/qelsetup.exe"))
            MISSING_PIECE("the Windows builds are missing in " << build64 << " and " << mingwDirectory(32));
        ProcessResult made = runProcess({OPENSSL, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                         scratch.file("key.pem"), "-out", scratch.file("cert.pem"), "-days", "2",
                                         "-subj", "/CN=QelSetup test"});
        ASSERT_EQ(made.status, 0) << made.errors;
    }

    // Signs `input` into `output`, which osslsigncode will not overwrite.
    void sign(const std::string& input, const std::string& output)
    {
        unlink(output.c_str());
        ProcessResult signedRun = runProcess({OSSLSIGNCODE, "sign", "-certs", scratch.file("cert.pem"), "-key",
                                              scratch.file("key.pem"), "-in", input, "-out", output});
        ASSERT_EQ(signedRun.status, 0) << signedRun.output << signedRun.errors;
    }
    ProcessResult verifySignature(const std::string& path)
    {
        return runProcess({OSSLSIGNCODE, "verify", "-CAfile", scratch.file("cert.pem"), "-in", path});
    }
    std::string signedPackage(const std::string& sample, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> options = {"--name", "Setup1.Qel"};
        options.insert(options.end(), extra.begin(), extra.end());
        buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/" + sample + ".dll", scratch.file("plain.exe"),
                     options);
        sign(scratch.file("plain.exe"), scratch.file("setup.exe"));
        return scratch.file("setup.exe");
    }
    // A package written by hand with no fill, whose length leaves seven
    // bytes to the next multiple of eight: the signing tool pads it with
    // seven zero bytes, the most the stub allows. Returns the stored name.
    std::string oddPackage(const std::string& path)
    {
        Bytes stub = readBytes(build64 + "/qelsetup.exe");
        Bytes library = readBytes(build64 + "/samples/recording_setup.dll");
        std::string name = "S.Qel";
        Bytes package = packageBytes(stub, library, name.c_str());
        while (package.size() % CERTIFICATE_ALIGNMENT != 1) {
            name.insert(0, "S");
            package = packageBytes(stub, library, name.c_str());
        }
        writeBytes(path, package);
        return name;
    }
};

TEST_F(SignedPackage, SignatureCoversThePayloadAndQelpackReadsThePackage)
{
    for (int bits : {32, 64}) {
        std::string build = mingwDirectory(bits);
        std::string plain = scratch.file("plain.exe"), package = scratch.file("setup.exe");
        buildPackage(build + "/qelsetup.exe", build + "/samples/recording_setup.dll", plain, {"--name", "Setup1.Qel"});
        long long plainSize = fileSize(plain);
        EXPECT_EQ(plainSize % CERTIFICATE_ALIGNMENT, 0) << bits;
        sign(plain, package);
        ProcessResult verified = verifySignature(package);
        EXPECT_EQ(verified.status, 0) << bits << verified.output << verified.errors;

        // The table starts right behind the trailer and ends the file.
        ProcessResult info = runQelpack({"info", "--json", package});
        EXPECT_NE(info.output.find("\"certificateTable\": {\"offset\": " + std::to_string(plainSize) +
                                   ", \"size\": " + std::to_string(fileSize(package) - plainSize) + "}"),
                  std::string::npos)
            << info.output;
        ProcessResult sound = runQelpack({"verify", package});
        EXPECT_EQ(sound.status, 0) << sound.output;
        ProcessResult unpacked = runQelpack({"extract", package, "-o", scratch.file("copy.dll")});
        EXPECT_EQ(unpacked.status, 0) << unpacked.errors;
        EXPECT_EQ(readBytes(scratch.file("copy.dll")), readBytes(build + "/samples/recording_setup.dll"));

        // One changed payload byte, and the signature no longer holds.
        Bytes bytes = readBytes(package);
        bytes[load32(bytes, (size_t)plainSize - TRAILER_SIZE) + 100] ^= 0x01;
        writeBytes(scratch.file("changed.exe"), bytes);
        EXPECT_NE(verifySignature(scratch.file("changed.exe")).status, 0) << bits;
    }
}

// What verify says about a certificate table out of its place; each file
// is also one the stub's trailer search rejects or, for a misaligned
// table, accepts.
TEST_F(SignedPackage, VerifyFindsATableOutOfPlace)
{
    oddPackage(scratch.file("odd.exe"));
    sign(scratch.file("odd.exe"), scratch.file("padded.exe"));
    Bytes padded = readBytes(scratch.file("padded.exe"));
    size_t oddSize = (size_t)fileSize(scratch.file("odd.exe"));
    ASSERT_EQ(load32(padded, certificateEntryAt(padded)), oddSize + SIGNING_PAD_LIMIT);

    Bytes nonZeroPad = padded;
    nonZeroPad[oddSize + 3] = 0x20;
    Bytes byteAfter = padded;
    byteAfter.push_back(0);
    // Unaligned: a table put right behind the odd-length package.
    Bytes unaligned = readBytes(scratch.file("odd.exe"));
    Bytes table = randomBytes(64, 5);
    store32(&unaligned, certificateEntryAt(unaligned), (uint32_t)unaligned.size());
    store32(&unaligned, certificateEntryAt(unaligned) + 4, (uint32_t)table.size());
    unaligned.insert(unaligned.end(), table.begin(), table.end());
    // Eight zero bytes before the table: a package whose fill was made a
    // multiple of eight, then given eight more zero bytes, then signed.
    buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/recording_setup.dll", scratch.file("eight.exe"));
    Bytes eight = readBytes(scratch.file("eight.exe"));
    eight.insert(eight.end(), 8, 0);
    writeBytes(scratch.file("eight.exe"), eight);
    sign(scratch.file("eight.exe"), scratch.file("eight-signed.exe"));

    struct Case {
        const char* name;
        Bytes file;
        bool isPackage;
        std::string finding;
    };
    for (const Case& c : std::vector<Case>{
             {"NonZeroPadding", nonZeroPad, false, "holds a non-zero byte at offset " + std::to_string(oddSize + 3)},
             {"ByteAfterTheTable", byteAfter, false, "ends 1 byte before the end of the file"},
             {"Unaligned", unaligned, true, "does not start on a multiple of 8"},
             {"EightZeroBytes", readBytes(scratch.file("eight-signed.exe")), false,
              "8 bytes stand between the trailer and the certificate table"},
         }) {
        writeBytes(scratch.file("case.exe"), c.file);
        ProcessResult result = runQelpack({"verify", scratch.file("case.exe")});
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.output.find(c.finding), std::string::npos) << c.name << "\n" << result.output;
        EXPECT_EQ(result.output.find("not a package") == std::string::npos, c.isPackage) << c.name << result.output;
        FILE* stream = streamOf(c.file);
        PackageTrailer trailer;
        PackageRecord record;
        uint32_t trailerAt;
        EXPECT_EQ(readPackageTrailer(stream, &trailer, &record, &trailerAt), c.isPackage ? 1 : 0) << c.name;
        fclose(stream);
    }
}

// Package B hidden inside package A's certificate table: the signature
// still verifies, and a naive reader of the last 24 bytes would expand B's
// library; qelpack reads A's trailer from before the table (info, extract)
// and verify reports what stands beside the signature. Appended behind
// the table instead, B's tail makes the file no package.
TEST_F(SignedPackage, SecondPackageInTheTableIsNeverTaken)
{
    Bytes genuine = readBytes(build64 + "/samples/recording_setup.dll");
    Bytes intruder = readBytes(build64 + "/samples/intruder_setup.dll");
    Bytes a = readBytes(signedPackage("recording_setup"));
    buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/intruder_setup.dll", scratch.file("b.exe"),
                 {"--name", "Setup1.Qel"});
    Bytes b = readBytes(scratch.file("b.exe"));
    PackageTrailer genuineTrailer;
    decodeTrailer(&a[load32(a, certificateEntryAt(a)) - TRAILER_SIZE], &genuineTrailer);

    Bytes hidden = hideInTable(a, b);
    writeBytes(scratch.file("hidden.exe"), hidden);
    ProcessResult signature = verifySignature(scratch.file("hidden.exe"));
    EXPECT_EQ(signature.status, 0) << signature.output << signature.errors;
    EXPECT_EQ(signature.output.find("invalid PE checksum"), std::string::npos) << signature.output;
    std::cout << "osslsigncode verify on the package with a second one in its table:\n" << signature.output;
    EXPECT_EQ(naiveLibrary(hidden), intruder) << "the attack needs a reader it works against";

    ProcessResult verified = runQelpack({"verify", scratch.file("hidden.exe")});
    EXPECT_EQ(verified.status, 1) << verified.output;
    EXPECT_NE(verified.output.find("bytes follow the PKCS#7 signature in the certificate entry"), std::string::npos)
        << verified.output;
    EXPECT_NE(verified.output.find("trailer signature \"QelSetup\" stands at offset"), std::string::npos)
        << verified.output;
    EXPECT_EQ(verified.output.find("not a package"), std::string::npos) << verified.output;
    ProcessResult info = runQelpack({"info", "--json", scratch.file("hidden.exe")});
    EXPECT_NE(info.output.find("\"payloadOffset\": " + std::to_string(genuineTrailer.payloadOffset) + ","),
              std::string::npos)
        << info.output;
    ProcessResult unpacked = runQelpack({"extract", scratch.file("hidden.exe"), "-o", scratch.file("copy.dll")});
    EXPECT_EQ(unpacked.status, 0) << unpacked.errors;
    EXPECT_EQ(readBytes(scratch.file("copy.dll")), genuine);
    FILE* stream = streamOf(hidden);
    PackageTrailer trailer;
    PackageRecord record;
    uint32_t trailerAt;
    EXPECT_EQ(readPackageTrailer(stream, &trailer, &record, &trailerAt), 1);
    EXPECT_EQ(trailer.payloadOffset, genuineTrailer.payloadOffset);
    fclose(stream);

    Bytes behind = appendBehindTable(a, b);
    writeBytes(scratch.file("behind.exe"), behind);
    ProcessResult brokenSignature = verifySignature(scratch.file("behind.exe"));
    EXPECT_NE(brokenSignature.status, 0) << brokenSignature.output << brokenSignature.errors;
    EXPECT_EQ(naiveLibrary(behind), intruder);
    verified = runQelpack({"verify", scratch.file("behind.exe")});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("not a package"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("after the certificate table; no reader takes"), std::string::npos)
        << verified.output;
    EXPECT_EQ(runQelpack({"info", scratch.file("behind.exe")}).status, 1);
    writeBytes(scratch.file("copy.dll"), {'o', 'l', 'd'});
    unpacked = runQelpack({"extract", scratch.file("behind.exe"), "-o", scratch.file("copy.dll")});
    EXPECT_EQ(unpacked.status, 1);
    EXPECT_NE(unpacked.errors.find("not a package"), std::string::npos) << unpacked.errors;
    EXPECT_EQ(readBytes(scratch.file("copy.dll")), Bytes({'o', 'l', 'd'}));
    stream = streamOf(behind);
    EXPECT_EQ(readPackageTrailer(stream, &trailer, &record, &trailerAt), 0);
    fclose(stream);
}

// What verify says of a certificate table that holds anything beside the
// signature blob osslsigncode wrote; the trailer is still found before the
// table in each, by qelpack and by the stub's reader alike.
TEST_F(SignedPackage, VerifyFindsAnythingBesideTheSignatures)
{
    Bytes sound = readBytes(signedPackage("recording_setup"));
    size_t table = load32(sound, certificateEntryAt(sound));
    ASSERT_EQ(load16(sound, table + 4), 0x0200);
    ASSERT_EQ(load16(sound, table + 6), 2);
    Bytes otherRevision = sound;
    store32(&otherRevision, table + 4, 0x00020100);
    Bytes otherType = sound;
    otherType[table + 6] = 1;
    Bytes longEntry = sound;
    store32(&longEntry, table, load32(sound, table) + 8);
    Bytes shortEntry = growTable(sound, Bytes(16, 0), false);
    Bytes zerosAfterTheBlob = growTable(sound, Bytes(8, 0));
    Bytes trailerAfterTheBlob = growTable(sound, Bytes(sound.begin() + table - TRAILER_SIZE, sound.begin() + table));

    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> findings;
    };
    for (const Case& c : std::vector<Case>{
             {"OtherRevision", otherRevision, {"has revision 0x0100, not 0x0200"}},
             {"OtherType", otherType, {"has certificate type 1, not 2"}},
             {"EntryLongerThanTheTable", longEntry, {"which does not fit", "do not add up to its size"}},
             {"TableLongerThanItsEntries", shortEntry, {"do not add up to its size"}},
             {"ZerosAfterTheBlob", zerosAfterTheBlob, {"bytes follow the PKCS#7 signature"}},
             {"TrailerAfterTheBlob", trailerAfterTheBlob,
              {"bytes follow the PKCS#7 signature", "trailer signature \"QelSetup\" stands at offset"}},
         }) {
        writeBytes(scratch.file("case.exe"), c.file);
        ProcessResult result = runQelpack({"verify", scratch.file("case.exe")});
        EXPECT_EQ(result.status, 1) << c.name;
        for (const std::string& finding : c.findings)
            EXPECT_NE(result.output.find(finding), std::string::npos) << c.name << "\n" << result.output;
        EXPECT_EQ(result.output.find("not a package"), std::string::npos) << c.name << result.output;
        FILE* stream = streamOf(c.file);
        PackageTrailer trailer;
        PackageRecord record;
        uint32_t trailerAt;
        EXPECT_EQ(readPackageTrailer(stream, &trailer, &record, &trailerAt), 1) << c.name;
        fclose(stream);
    }
}

// The 64-bit stub, signed, under wine64 with a prefix of its own.
struct SignedPackageUnderWine : SignedPackage {
    static std::string prefix() { return QEL_WINE_PREFIX; }

    static void SetUpTestSuite()
    {
        makeWinePrefix(prefix());
    }
    void SetUp() override
    {
        SignedPackage::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (access(WINE64, X_OK) != 0)
            MISSING_PIECE("wine64 is missing");
    }
    // The boxes the package shows, in order, and what Setup recorded.
    Texts run(const std::string& package, std::string* setupLog)
    {
        std::string logPath = scratch.file("relay.log");
        unlink(scratch.file("setup-calls.log").c_str());
        ProcessResult result = runUnderWine({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$QEL_RELAY_LOG\"", WINE64, package},
                                          {"WINEPREFIX=" + prefix(), "WINEDEBUG=-all,+relay", "DISPLAY=",
                                           "QEL_RELAY_LOG=" + logPath});
        EXPECT_EQ(result.status, 0);
        *setupLog = readText(scratch.file("setup-calls.log"));
        Texts boxes = relayBoxes(relayStubCalls(logPath, IMAGE_BASE));
        unlink(logPath.c_str());
        return boxes;
    }
};

TEST_F(SignedPackageUnderWine, RunsAsTheUnsignedPackageDoes)
{
    std::string damaged = setupBox("Setup.exe is damaged.");
    std::string damagedOne = setupBox("Setup.exe is damaged. (1)");
    std::string damagedTwo = setupBox("Setup.exe is damaged. (2)");

    std::string oddName = oddPackage(scratch.file("odd.exe"));
    sign(scratch.file("odd.exe"), scratch.file("odd-signed.exe"));
    ASSERT_EQ(fileSize(scratch.file("odd-signed.exe")) > fileSize(scratch.file("odd.exe")) + SIGNING_PAD_LIMIT, true);

    Bytes appended = readBytes(signedPackage("recording_setup"));
    appended.push_back(0);
    writeBytes(scratch.file("appended.exe"), appended);
    writeBytes(scratch.file("no-entry.exe"), readBytes(signedPackage("no_entry_setup", {"--force"})));
    writeBytes(scratch.file("sound.exe"), readBytes(signedPackage("recording_setup")));

    struct Case {
        const char* name;
        std::string package;
        Texts boxes;
        std::string setupLog;
    };
    for (const Case& c : std::vector<Case>{
             {"Sound", "sound.exe", {}, "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n"},
             {"PaddedBySigning", "odd-signed.exe", {}, "Setup " + wineDrivePath(scratch.file(oddName)) + "\n"},
             {"LibraryWithoutSetup", "no-entry.exe", {damagedTwo, damagedTwo}, ""},
             {"ByteAfterTheTable", "appended.exe", {damaged, damagedOne, damagedOne}, ""},
         }) {
        std::string setupLog;
        EXPECT_EQ(run(scratch.file(c.package), &setupLog), c.boxes) << c.name;
        EXPECT_EQ(setupLog, c.setupLog) << c.name;
    }
}

// Package B hidden in package A's certificate table, or appended behind
// it: the stub runs A's library, or shows the damage; B's library never
// runs.
TEST_F(SignedPackageUnderWine, SecondPackageNeverRuns)
{
    std::string damaged = setupBox("Setup.exe is damaged.");
    std::string damagedOne = setupBox("Setup.exe is damaged. (1)");
    Bytes a = readBytes(signedPackage("recording_setup"));
    buildPackage(build64 + "/qelsetup.exe", build64 + "/samples/intruder_setup.dll", scratch.file("b.exe"),
                 {"--name", "Setup1.Qel"});
    Bytes b = readBytes(scratch.file("b.exe"));
    writeBytes(scratch.file("hidden.exe"), hideInTable(a, b));
    writeBytes(scratch.file("behind.exe"), appendBehindTable(a, b));

    struct Case {
        const char* name;
        std::string package;
        Texts boxes;
        std::string setupLog;
    };
    for (const Case& c : std::vector<Case>{
             {"InTheTable", "hidden.exe", {}, "Setup " + wineDrivePath(scratch.file("Setup1.Qel")) + "\n"},
             {"BehindTheTable", "behind.exe", {damaged, damagedOne, damagedOne}, ""},
         }) {
        std::string setupLog;
        EXPECT_EQ(run(scratch.file(c.package), &setupLog), c.boxes) << c.name;
        EXPECT_EQ(setupLog, c.setupLog) << c.name;
        EXPECT_FALSE(fileExists(scratch.file("intruder.log"))) << c.name << ": " << readText(scratch.file("intruder.log"));
    }
}

} // namespace
