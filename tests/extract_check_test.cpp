// extract checks the library it writes against the package's integrity
// record before it puts it in place, on either host (qelpack, and
// qelpack.exe under wine64) and with either codec: a package that is
// sound but for its record's library digest is refused, naming the digest
// of the bytes it wrote, which is the library's own, and the destination
// keeps what it held; the package as built comes back byte for byte. The
// library spans several of the output's buffers and ends inside one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "pack/digested_output.h"
#include "pack/integrity_record.h"
#include "package/package_format.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/windows_qelpack.h"

namespace {

typedef std::vector<std::string> Texts;

// The keeping sample followed by lines of text: about 200 KB that both
// codecs make smaller, so neither stores it as it is.
Bytes testLibrary()
{
    Bytes library = readBytes(nativeSamplePath("keeping_setup"));
    for (unsigned line = 0; library.size() < 200001; line++) {
        std::string text = "entry " + std::to_string(line * 7919u % 100003u) + " of the setup\n";
        library.insert(library.end(), text.begin(), text.end());
    }
    return library;
}

// The package with its record's library digest replaced by `digest`, and
// the record's own digest taken anew, so that the record itself holds.
Bytes withLibraryDigest(Bytes package, uint64_t digest)
{
    unsigned char* at = &package[package.size() - TRAILER_SIZE - RECORD_SIZE];
    PackageRecord record;
    decodeRecord(at, &record);
    record.libraryDigest = digest;
    record.check = recordCheckOf(record, nullptr);
    encodeRecord(&record, at);
    return package;
}

struct ExtractCheck : ::testing::Test {
    ScratchDirectory scratch;
    std::string outputs = scratch.file("outputs"), output = outputs + "/library";
    Bytes library = testLibrary();
    const Bytes earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

    static void SetUpTestSuite()
    {
        makeWindowsQelpackPrefix(QEL_WINE_PREFIX);
    }
    void SetUp() override
    {
        ASSERT_EQ(mkdir(outputs.c_str(), 0755), 0);
        writeBytes(scratch.file("library"), library);
    }
    // Builds the package of the test library with `codec`; its record
    // names that codec's form.
    std::string package(const std::string& codec)
    {
        std::string path = scratch.file(codec + ".package");
        buildPackage(nativeStubPath(), scratch.file("library"), path, {"--codec", codec});
        Bytes built = readBytes(path);
        PackageRecord record;
        decodeRecord(&built[built.size() - TRAILER_SIZE - RECORD_SIZE], &record);
        EXPECT_EQ(payloadForm(&record), codec == "lzma" ? (uint32_t)PAYLOAD_LZMA_BRANCHES : (uint32_t)PAYLOAD_LZSS);
        return path;
    }
    // Checks both extracts of `path` over an earlier destination, with the
    // host's qelpack in `extract`.
    void checkOn(const char* host, const std::string& path,
                 const std::function<ProcessResult(const Texts&)>& extract)
    {
        uint64_t digest = libraryDigestOf(RECORD_FLAG_LANE_DIGEST, library.data(), library.size());
        std::string wrongPath = path + ".wrong-digest";
        writeBytes(wrongPath, withLibraryDigest(readBytes(path), digest ^ 1));
        ProcessResult verified = runQelpack({"verify", wrongPath});
        EXPECT_EQ(verified.output, wrongPath + ": the integrity record's library digest is " +
                                       digestText(digest ^ 1) + "; the expanded payload's is " +
                                       digestText(digest) + "\n")
            << "the package must be sound but for the library digest";

        writeBytes(output, earlier);
        ProcessResult refused = extract({"extract", wrongPath, "-o", output});
        EXPECT_EQ(refused.status, 1) << host << " " << path;
        EXPECT_NE(refused.errors.find("the package is damaged: the integrity record's library digest is " +
                                      digestText(digest ^ 1) + "; the expanded payload's is " + digestText(digest) +
                                      "; nothing was written"),
                  std::string::npos)
            << host << " " << path << ": " << refused.errors;
        EXPECT_EQ(readBytes(output), earlier) << host << " " << path;
        EXPECT_EQ(directoryEntries(outputs), Texts{"library"}) << host << " " << path;

        ProcessResult extracted = extract({"extract", path, "-o", output});
        EXPECT_EQ(extracted.status, 0) << host << " " << path << ": " << extracted.errors;
        EXPECT_EQ(readBytes(output), library) << host << " " << path;
        EXPECT_EQ(directoryEntries(outputs), Texts{"library"}) << host << " " << path;
    }
};

TEST_F(ExtractCheck, LibraryNotMatchingTheRecordIsRefusedOnEitherHost)
{
    ASSERT_GT(library.size(), 3u * DIGESTED_OUTPUT_BUFFER_SIZE);
    ASSERT_NE(library.size() % DIGESTED_OUTPUT_BUFFER_SIZE, 0u);
    bool windows = access(WINE64, X_OK) == 0 && fileExists(windowsQelpackPath());
    for (const char* codec : {"lzss", "lzma"}) {
        std::string path = package(codec);
        checkOn("qelpack", path, runQelpack);
        if (windows)
            checkOn("qelpack.exe", path,
                    [](const Texts& arguments) { return runWindowsQelpack(QEL_WINE_PREFIX, arguments); });
    }
    if (!windows)
        MISSING_PIECE("wine64 or qelpack.exe is missing: only qelpack was checked");
}

} // namespace
