// A package changed after qelpack built it never runs a changed library:
// for a byte flipped anywhere in the stored name and the integrity record,
// and at places across the compressed stream, `qelpack verify` reports the
// package unsound, `extract` refuses it (leaving its output as it was),
// and the POSIX stub either runs the packed library byte for byte or shows
// "Setup.exe is damaged.": the stub checks the record's own digest before
// it trusts any of it, and a stub built for a record never takes a package
// whose record marker was changed for one without a record. A package
// without a record (as qelpack wrote them before) still verifies, with a
// note, extracts and runs.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "package/package_format.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

const char DAMAGED[] = "Setup: Setup.exe is damaged.\n";

// What a changed package does when the stub runs it.
enum Outcome { RUNS_THE_PACKED_LIBRARY, DAMAGED_BOX };

struct IntegrityRecord : ::testing::Test, PackageScratch {
    Bytes library;

    void SetUp() override { library = readBytes(nativeSamplePath("keeping_setup")); }
    // Runs the stub on the package; fails the test when a library other
    // than the packed one ran.
    Outcome run(const std::string& what)
    {
        unlink(scratch.file("setup-calls.log").c_str());
        unlink(scratch.file("loaded-library.so").c_str());
        ProcessResult result = runProcess({package}, {"TMPDIR=" + temp});
        EXPECT_EQ(result.status, 0) << what;
        EXPECT_TRUE(directoryEntries(temp).empty()) << what;
        bool ran = fileExists(scratch.file("setup-calls.log"));
        if (ran) {
            EXPECT_EQ(readBytes(scratch.file("loaded-library.so")), library) << what << ": a changed library ran";
            EXPECT_EQ(result.errors, "") << what;
            return RUNS_THE_PACKED_LIBRARY;
        }
        EXPECT_EQ(result.errors.rfind(DAMAGED, 0), 0u) << what << ": " << result.errors;
        return DAMAGED_BOX;
    }
};

// Which part of the package a flipped byte lies in, and what follows.
struct Region {
    const char* name;
    uint64_t start, end;
    Outcome stub;
    bool extractRefuses;
};

// What the stream expands to once changed: the library again only when the
// change hit the bits after the end marker.
bool libraryChanged(const Bytes& package, uint32_t payloadOffset, const Bytes& library)
{
    return expand(Bytes(package.begin() + payloadOffset, package.end())) != library;
}

TEST_F(IntegrityRecord, EveryFlippedByteIsFoundAndNoChangedLibraryRuns)
{
    buildPackage(nativeStubPath(), nativeSamplePath("keeping_setup"), package, {"--name", "Setup1.Qel"});
    Bytes built = readBytes(package);
    PackageTrailer trailer;
    decodeTrailer(&built[built.size() - TRAILER_SIZE], &trailer);
    uint64_t record = built.size() - TRAILER_SIZE - RECORD_SIZE;
    uint64_t nameEnd = trailer.nameOffset + strlen("Setup1.Qel") + 1;
    // Every byte of the name and the record is covered by the record's own
    // digest, which the stub and extract check first.
    const Region regions[] = {
        {"stream", trailer.payloadOffset, trailer.payloadEnd, DAMAGED_BOX, true},
        {"name", trailer.nameOffset, nameEnd, DAMAGED_BOX, true},
        {"record marker", record + RECORD_MARKER_AT, record + RECORD_FLAGS_AT, DAMAGED_BOX, true},
        {"record flags", record + RECORD_FLAGS_AT, record + RECORD_LIBRARY_SIZE_AT, DAMAGED_BOX, true},
        {"record library size", record + RECORD_LIBRARY_SIZE_AT, record + RECORD_LIBRARY_DIGEST_AT, DAMAGED_BOX,
         true},
        {"record library digest", record + RECORD_LIBRARY_DIGEST_AT, record + RECORD_IMAGE_DIGEST_AT, DAMAGED_BOX,
         true},
        {"record image digest", record + RECORD_IMAGE_DIGEST_AT, record + RECORD_CHECK_AT, DAMAGED_BOX, true},
        {"record digest", record + RECORD_CHECK_AT, record + RECORD_SIZE, DAMAGED_BOX, true},
    };
    Bytes before = {'b', 'e', 'f', 'o', 'r', 'e'};
    for (const Region& region : regions) {
        // Every byte of the name and the record; across the stream, its
        // first bytes, its middle and its last bytes (the end marker's).
        std::vector<uint64_t> offsets;
        for (uint64_t at = region.start; at < region.end; at++)
            if (region.end - region.start < 64 || at < region.start + 3 || at + 3 > region.end ||
                at == (region.start + region.end) / 2)
                offsets.push_back(at);
        for (uint64_t at : offsets) {
            for (unsigned char mask : {0x01, 0xFF}) {
                // A name that gains a slash names a directory that does not
                // exist, where the library cannot leave its log: flip
                // another bit there.
                if ((built[at] ^ mask) == '/')
                    mask ^= 0x02;
                std::string what = std::string(region.name) + " byte at " + std::to_string(at) + " ^ " +
                                   std::to_string(mask);
                Bytes changed = built;
                changed[at] ^= mask;
                write(changed);
                Outcome stub = region.stub;
                bool refused = region.extractRefuses;
                if (region.stub == DAMAGED_BOX && region.start == trailer.payloadOffset &&
                    !libraryChanged(changed, trailer.payloadOffset, library)) {
                    stub = RUNS_THE_PACKED_LIBRARY;
                    refused = false;
                }
                ProcessResult verified = runQelpack({"verify", package});
                EXPECT_EQ(verified.status, 1) << what << "\n" << verified.output;
                EXPECT_EQ(verified.output.find(": sound"), std::string::npos) << what;

                writeBytes(scratch.file("copy.so"), before);
                ProcessResult extracted = runQelpack({"extract", package, "-o", scratch.file("copy.so")});
                EXPECT_EQ(extracted.status, refused ? 1 : 0) << what << extracted.errors;
                EXPECT_EQ(readBytes(scratch.file("copy.so")), refused ? before : library) << what;
                if (refused) {
                    EXPECT_NE(extracted.errors.find("the package is damaged"), std::string::npos) << what;
                }

                EXPECT_EQ(run(what), stub) << what;
            }
        }
    }
}

// A package laid out as qelpack wrote them before the record: the stream,
// the name and the trailer, no fill.
TEST_F(IntegrityRecord, PackageWithoutARecordStillVerifiesAndRuns)
{
    write(packageBytes(readBytes(nativeStubPath()), library, "Setup1.Qel"));
    ProcessResult verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output, package + ": sound\n" + package +
                                   ": note: has no integrity record (built by an older qelpack or another writer)\n" +
                                   package + ": note: its stub is qelsetup-posix of this qelpack, known by the digest "
                                             "of its code and data\n");
    ProcessResult info = runQelpack({"info", package});
    EXPECT_NE(info.output.find("record         (none"), std::string::npos) << info.output;
    ProcessResult extracted = runQelpack({"extract", package, "-o", scratch.file("copy.so")});
    EXPECT_EQ(extracted.status, 0) << extracted.errors;
    EXPECT_EQ(readBytes(scratch.file("copy.so")), library);
    EXPECT_EQ(run("no record"), RUNS_THE_PACKED_LIBRARY);
    EXPECT_EQ(readText(scratch.file("setup-calls.log")), "Setup " + scratch.file("Setup1.Qel") + "\n");

    // Built by qelpack with its record, then the record taken out again and
    // the fill left as zeros: its stub was built for a record, so the
    // package is damaged, not one from before the record.
    buildPackage(nativeStubPath(), nativeSamplePath("keeping_setup"), package, {"--name", "Setup1.Qel"});
    Bytes stripped = readBytes(package);
    std::fill(stripped.end() - TRAILER_SIZE - RECORD_SIZE, stripped.end() - TRAILER_SIZE, 0);
    write(stripped);
    verified = runQelpack({"verify", package});
    EXPECT_EQ(verified.status, 1) << verified.output;
    EXPECT_NE(verified.output.find("no record stands before the trailer"), std::string::npos) << verified.output;
    EXPECT_EQ(runQelpack({"extract", package, "-o", scratch.file("copy.so")}).status, 1);
    EXPECT_EQ(run("record zeroed"), DAMAGED_BOX);
}

// The record is the last bytes of the fill, and the package stays a
// multiple of eight bytes long whatever the name's length.
TEST_F(IntegrityRecord, RecordEndsTheFillOfEveryLength)
{
    std::string name;
    for (int length = 0; length < 9; length++, name += "n") {
        std::vector<std::string> extra = {"--name", name};
        buildPackage(nativeStubPath(), nativeSamplePath("keeping_setup"), package, extra);
        Bytes built = readBytes(package);
        EXPECT_EQ(built.size() % CERTIFICATE_ALIGNMENT, 0u) << length;
        PackageTrailer trailer;
        decodeTrailer(&built[built.size() - TRAILER_SIZE], &trailer);
        uint64_t record = built.size() - TRAILER_SIZE - RECORD_SIZE;
        EXPECT_EQ(memcmp(&built[record], RECORD_MARKER, RECORD_MARKER_SIZE), 0) << length;
        EXPECT_LE(trailer.nameOffset + name.size() + 1, record) << length;
        EXPECT_LT(record - (trailer.nameOffset + name.size() + 1), (uint64_t)CERTIFICATE_ALIGNMENT) << length;
        ProcessResult verified = runQelpack({"verify", package});
        EXPECT_EQ(verified.output, package + ": sound\n") << length;
    }
}

} // namespace
