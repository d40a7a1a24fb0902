// No single changed byte, and no offset outside the file, makes the POSIX
// stub run another library or report a failed install as a success, and
// `verify` sees the part of a package that runs:
// - a payloadOffset with its top bit set never makes the stub (or extract)
//   read from wherever the file stood: a library planted behind the name
//   never runs, though a naive reader that ignores the failed seek runs it;
// - with --exit-status setup, a package whose trailer is gone, or that has
//   a byte appended or cut off, exits 1603, never 0 (the choice lives in
//   the stub's image, which every road has), while the record's own flag
//   alone would have been lost with the trailer;
// - clearing the record flag in the stub's settings alone still leaves the
//   record checked;
// - a stub with one byte of its code changed, and a "stub" that is another
//   program with a record forged to match, are not sound.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pack/integrity_record.h"
#include "pack/stub_settings_block.h"
#include "package/package_format.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

struct OneByteDefences : ::testing::Test, PackageScratch {
    ProcessResult run() { return runProcess({package}, {"TMPDIR=" + temp}); }
    bool ran(const char* log) { return fileExists(scratch.file(log)); }
};

// What a reader that never checks its seek expands: it reads the name,
// then seeks to payloadOffset as a signed 32-bit offset, and when that
// fails it expands from wherever the name left the file.
Bytes naiveExpansion(const Bytes& package)
{
    PackageTrailer trailer = trailerOf(package);
    uint64_t at = trailer.nameOffset;
    while (package[at] != 0)
        at++;
    at++;
    int64_t offset = (int32_t)trailer.payloadOffset;
    if (offset >= 0)
        at = (uint64_t)offset;
    return expand(Bytes(package.begin() + (long)at, package.end()));
}

// A package from before the record (the stub as linked: no settings), with
// someone else's library planted right behind the name and the payload
// offset's top bit set.
TEST_F(OneByteDefences, TopBitOffsetNeverReadsFromWhereTheFileStood)
{
    Bytes own = readBytes(nativeSamplePath("recording_setup"));
    Bytes intruder = readBytes(nativeSamplePath("intruder_setup"));
    Bytes bytes = packageBytes(readBytes(nativeStubPath()), own, "Setup1.Qel");
    PackageTrailer trailer = trailerOf(bytes);
    Bytes planted = compress(intruder);
    bytes.insert(bytes.end() - TRAILER_SIZE, planted.begin(), planted.end());
    trailer.payloadOffset |= 0x80000000u;
    putTrailer(&bytes, trailer);
    write(bytes);

    EXPECT_EQ(naiveExpansion(bytes), intruder) << "the naive reader should fall for the planted library";

    ProcessResult result = run();
    EXPECT_FALSE(ran("intruder.log")) << result.errors;
    EXPECT_FALSE(ran("setup-calls.log"));
    EXPECT_NE(result.errors.find("Cannot load secondary setup."), std::string::npos) << result.errors;
    EXPECT_TRUE(directoryEntries(temp).empty());

    // extract writes what the stub would load: nothing.
    ProcessResult extracted = runQelpack({"extract", package, "-o", scratch.file("copy")});
    EXPECT_EQ(extracted.status, 0) << extracted.errors;
    EXPECT_EQ(readBytes(scratch.file("copy")), Bytes());
    ProcessResult verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("is not before the trailer"), std::string::npos) << verified.output;

    // A name offset with its top bit set is damage, not a name read from
    // wherever the file stood.
    trailer.payloadOffset &= 0x7FFFFFFFu;
    trailer.nameOffset |= 0x80000000u;
    putTrailer(&bytes, trailer);
    write(bytes);
    result = run();
    EXPECT_NE(result.errors.find("Setup.exe is damaged."), std::string::npos) << result.errors;
    EXPECT_FALSE(ran("intruder.log"));
    EXPECT_FALSE(ran("setup-calls.log"));
}

// Built with --exit-status setup: every damaged road exits 1603 (modulo
// 256 natively), whatever part of the package is gone.
TEST_F(OneByteDefences, DamagedPackagesNeverExitZero)
{
    buildPackage(nativeStubPath(), nativeSamplePath("status_setup"), package,
                 {"--name", "Setup1.Qel", "--exit-status", "setup"});
    Bytes built = readBytes(package);
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes appended = built;
    appended.insert(appended.end(), 1, 0);
    Bytes cut(built.begin(), built.end() - 1);
    Bytes noTrailer(built.begin(), built.end() - TRAILER_SIZE);
    Bytes marker = built;
    size_t recordAt = built.size() - TRAILER_SIZE - RECORD_SIZE;
    marker.at(recordAt + RECORD_MARKER_AT + 3) ^= 0x01;
    Bytes flag = built;
    flag.at(recordAt + RECORD_FLAGS_AT) ^= RECORD_FLAG_EXIT_STATUS;
    const Case cases[] = {
        {"a byte appended", appended},
        {"a byte cut off", cut},
        {"the trailer cut off", noTrailer},
        {"the record's marker changed", marker},
        {"the record's exit-status flag cleared", flag},
    };
    for (const Case& c : cases) {
        write(c.bytes);
        ProcessResult result = runProcess({package}, {"TMPDIR=" + temp, "QEL_SETUP_STATUS=0"});
        EXPECT_EQ(result.status, 1603 % 256) << c.what << "\n" << result.errors;
        EXPECT_NE(result.errors.find("Setup.exe is damaged."), std::string::npos) << c.what << result.errors;
        EXPECT_FALSE(ran("setup-calls.log")) << c.what;
        EXPECT_TRUE(directoryEntries(temp).empty()) << c.what;
    }
}

// The settings' record flag cleared alone: the record is still there, so
// it is still checked, and a changed library still never runs.
TEST_F(OneByteDefences, SettingsFlagAloneLeavesTheRecordChecked)
{
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), package, {"--name", "Setup1.Qel"});
    Bytes bytes = readBytes(package);
    size_t at;
    ASSERT_TRUE(findStubSettings(bytes, trailerOf(bytes).payloadOffset, &at));
    writeStubSettings(&bytes, at, readStubSettings(bytes, at) & ~(uint32_t)STUB_FLAG_RECORD);
    bytes.at(trailerOf(bytes).payloadOffset + 200) ^= 0x20;
    write(bytes);
    ProcessResult result = run();
    EXPECT_NE(result.errors.find("Setup.exe is damaged."), std::string::npos) << result.errors;
    EXPECT_FALSE(ran("setup-calls.log"));
    EXPECT_EQ(runQelpack({"verify", package}).status, 1);
}

// verify looks at the image before the payload: one changed byte of the
// stub's code, or another program in its place with the record forged to
// match, is not sound.
TEST_F(OneByteDefences, VerifySeesThePartThatRuns)
{
    buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), package, {"--name", "Setup1.Qel"});
    Bytes built = readBytes(package);
    PackageTrailer trailer = trailerOf(built);

    Bytes code = built;
    code.at(0x1100) ^= 0x01;
    write(code);
    ProcessResult verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("the stub was changed after the package was built"), std::string::npos)
        << verified.output;

    // Another program, cut or padded to the stub's length, and a record
    // recomputed for it as a forger would.
    Bytes other = readBytes("/bin/true");
    other.resize(trailer.payloadOffset, 0);
    Bytes forged = built;
    std::copy(other.begin(), other.end(), forged.begin());
    size_t recordAt = forged.size() - TRAILER_SIZE - RECORD_SIZE;
    PackageRecord record;
    decodeRecord(&forged[recordAt], &record);
    record.imageDigest = imageDigestOf(forged.data(), trailer.payloadOffset);
    std::string name = "Setup1.Qel";
    record.check = recordCheckOf(record, &name);
    encodeRecord(&record, &forged[recordAt]);
    write(forged);
    verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE(verified.output.find("no QelSetup stub"), std::string::npos) << verified.output;
    EXPECT_EQ(verified.output.find("the stub was changed"), std::string::npos) << verified.output;
}

} // namespace
