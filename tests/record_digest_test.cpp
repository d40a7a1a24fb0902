// The integrity record's digests are HalfSipHash-2-4 with a 64-bit result,
// the library's in sixteen lanes of it: platform/keyed_digest gives the
// published test vectors, both it and the library digest in lanes
// (platform/library_digest) agree with implementations written from the
// published description and from the format's in Python
// (tests/support/halfsiphash.py, which checks itself against the same
// vectors first) however the bytes are cut into pieces, a record of before
// the lanes still names HalfSipHash of the whole library, and the record
// qelpack writes holds the lanes' digest of the library and HalfSipHash of
// the name and record, keyed with "QelSetup".
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "package/package_format.h"
#include "platform/keyed_digest.h"
#include "platform/library_digest.h"
#include "tests/support/test_support.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";

std::string script()
{
    return std::string(QEL_SOURCE_DIR) + "/tests/support/halfsiphash.py";
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string digestText(uint64_t digest)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)digest);
    return text;
}

// The project's digest, the bytes added in pieces of 1, 2, 3, ... bytes so
// that every way a word can be split between pieces is taken.
uint64_t projectDigest(const Bytes& key, const Bytes& message)
{
    RecordDigest digest;
    startDigest(&digest, key.data());
    size_t at = 0;
    for (size_t piece = 1; at < message.size(); piece++) {
        size_t count = std::min(piece, message.size() - at);
        addToDigest(&digest, message.data() + at, count);
        at += count;
    }
    return finishDigest(&digest);
}

// The library digest a record with `flags` names, the bytes added in
// pieces of `piece` bytes, or of 1, 2, 3, ... bytes when `piece` is 0.
uint64_t libraryDigest(uint32_t flags, const Bytes& message, size_t piece)
{
    LibraryDigest digest;
    startLibraryDigest(&digest, flags);
    for (size_t at = 0, next = 1; at < message.size(); next++) {
        size_t count = std::min(piece ? piece : next, message.size() - at);
        addToLibraryDigest(&digest, message.data() + at, count);
        at += count;
    }
    return finishLibraryDigest(&digest);
}

// The Python implementation's digest for each (key, message), one line
// each: HalfSipHash, or with `lanes` the library digest in lanes.
std::vector<std::string> pythonDigests(const std::vector<std::pair<Bytes, Bytes>>& inputs, bool lanes = false)
{
    std::vector<std::string> command = {PYTHON, script()};
    if (lanes)
        command.push_back("--lanes");
    for (const auto& input : inputs)
        command.push_back(hex(input.first) + ":" + hex(input.second));
    ProcessResult result = runProcess(command);
    EXPECT_EQ(result.status, 0) << result.errors;
    return linesOf(result.output);
}

Bytes bytesOf(const char* text)
{
    return Bytes(text, text + strlen(text));
}

const Bytes SIGNATURE_KEY = bytesOf(PACKAGE_SIGNATURE);

struct RecordDigestFunction : ::testing::Test {
    void SetUp() override
    {
        if (access(PYTHON, X_OK) != 0)
            MISSING_PIECE("python3 is missing");
    }
};

// HalfSipHash's published vectors: key 00 01 .. 07, message 00 01 .. of
// 0 to 6 bytes, 64-bit results as the reference code writes them out.
TEST(RecordDigestVectors, PublishedVectors)
{
    const char* const published[] = {"c83cb8b9591f8d21", "157338f8122455be", "57eb507cef394f06",
                                     "790606f7451a0fce", "a12ee55b178ae7d5", "80b53d2f3f7c9dcb",
                                     "25bca28a35913ece"};
    Bytes key = {0, 1, 2, 3, 4, 5, 6, 7};
    for (size_t length = 0; length < sizeof(published) / sizeof(published[0]); length++) {
        Bytes message;
        for (size_t i = 0; i < length; i++)
            message.push_back((unsigned char)i);
        EXPECT_EQ(digestText(projectDigest(key, message)), published[length]) << length;
    }
}

TEST_F(RecordDigestFunction, AgreesWithAnIndependentImplementation)
{
    std::vector<std::pair<Bytes, Bytes>> inputs;
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 24, 31, 255, 256, 257, 4099})
        inputs.push_back({SIGNATURE_KEY, randomBytes(length, (uint32_t)length + 1)});
    inputs.push_back({SIGNATURE_KEY, bytesOf("Setup1.Qel")});
    inputs.push_back({randomBytes(8, 77), randomBytes(1000, 78)});
    std::vector<std::string> expected = pythonDigests(inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++)
        EXPECT_EQ(digestText(projectDigest(inputs[i].first, inputs[i].second)), expected[i])
            << inputs[i].second.size() << " bytes";
}

// The library's digest in lanes, over lengths about every stripe's and
// lane's edges, the bytes handed over whole, in 4 KiB pieces (those of
// msvcrt's buffers), in odd pieces that split stripes anywhere, and one byte at a time; and
// the digest a record without the lane flag names, HalfSipHash of the
// whole library.
TEST_F(RecordDigestFunction, LibraryDigestInLanesAgreesWithAnIndependentImplementation)
{
    std::vector<std::pair<Bytes, Bytes>> inputs;
    for (size_t length : {0, 1, 3, 4, 5, 63, 64, 65, 127, 128, 129, 1000, 4099, 50003})
        inputs.push_back({SIGNATURE_KEY, randomBytes(length, (uint32_t)length + 9)});
    std::vector<std::string> lanes = pythonDigests(inputs, true);
    std::vector<std::string> whole = pythonDigests(inputs);
    ASSERT_EQ(lanes.size(), inputs.size());
    ASSERT_EQ(whole.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        const Bytes& message = inputs[i].second;
        for (size_t piece : {message.size() + 1, (size_t)4096, (size_t)0, (size_t)1, (size_t)67})
            EXPECT_EQ(digestText(libraryDigest(RECORD_FLAG_LANE_DIGEST, message, piece)), lanes[i])
                << message.size() << " bytes in pieces of " << piece;
        EXPECT_EQ(digestText(libraryDigest(RECORD_FLAG_EXIT_STATUS, message, 0)), whole[i]) << message.size();
    }
}

// The record of a package qelpack built, with and without a stored name:
// both digests as Python computes them.
TEST_F(RecordDigestFunction, QelpackWritesItIntoTheRecord)
{
    ScratchDirectory scratch;
    Bytes library = readBytes(nativeSamplePath("recording_setup"));
    for (bool named : {true, false}) {
        std::vector<std::string> name = named ? std::vector<std::string>{"--name", "Setup1.Qel"}
                                              : std::vector<std::string>{};
        buildPackage(nativeStubPath(), nativeSamplePath("recording_setup"), scratch.file("setup"), name);
        Bytes package = readBytes(scratch.file("setup"));
        ASSERT_GE(package.size(), (size_t)(RECORD_SIZE + TRAILER_SIZE));
        Bytes record(package.end() - TRAILER_SIZE - RECORD_SIZE, package.end() - TRAILER_SIZE);
        EXPECT_EQ(Bytes(record.begin(), record.begin() + RECORD_MARKER_SIZE), bytesOf(RECORD_MARKER));
        Bytes checked = named ? bytesOf("Setup1.Qel") : Bytes();
        if (named)
            checked.push_back(0);
        checked.insert(checked.end(), record.begin(), record.begin() + RECORD_CHECKED_SIZE);
        std::vector<std::string> expected = {pythonDigests({{SIGNATURE_KEY, library}}, true).at(0),
                                             pythonDigests({{SIGNATURE_KEY, checked}}).at(0)};
        auto stored = [&](size_t at) {
            uint64_t value = 0;
            for (int i = 7; i >= 0; i--)
                value = value << 8 | record[at + i];
            return digestText(value);
        };
        EXPECT_NE(record[RECORD_FLAGS_AT] & RECORD_FLAG_LANE_DIGEST, 0) << named;
        EXPECT_EQ(stored(RECORD_LIBRARY_DIGEST_AT), expected[0]) << named;
        EXPECT_EQ(stored(RECORD_CHECK_AT), expected[1]) << named;
        EXPECT_EQ(package.size() % CERTIFICATE_ALIGNMENT, 0u);
    }
}

} // namespace
