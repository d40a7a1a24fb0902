// The LZMA payload encoder writes streams that xz, an independent reader,
// decodes to the very library they were made from (x86 filter and end
// marker included), in the best and the fast mode, for libraries of every
// kind and size, up to 64 MiB; and the same library always gives the same
// bytes. (And the encoder tells how far it has got as it goes.)
#include <algorithm>

#include <gtest/gtest.h>

#include "encode/lzma_encoder.h"
#include "encode/lzma_match_finder.h"
#include "expand/x86_filter.h"
#include "tests/support/test_support.h"
#include "tests/support/xz_oracle.h"

namespace {

Bytes payloadOf(const Bytes& library, bool fast)
{
    Bytes filtered = library;
    filterX86Branches(filtered.data(), (uint32_t)filtered.size(), X86_FILTER_ENCODE);
    LzmaEncoderSettings settings = {fast ? 1 : 0, nullptr, nullptr, nullptr};
    Bytes payload;
    EXPECT_EQ(encodeLzmaPayload(filtered.data(), filtered.size(), &settings, &payload), 1);
    return payload;
}

struct Library {
    std::string name;
    Bytes bytes;
};

Bytes fileOrEmpty(const char* path)
{
    return fileExists(path) ? readBytes(path) : Bytes();
}

void append(Bytes* bytes, const Bytes& from, size_t offset, size_t count)
{
    for (size_t i = 0; i < count; i++)
        bytes->push_back(from[offset + i]);
}

// Runs, periodic data, far repeats and long matches: the coder's distance
// slots, repeat distances and the longest lengths all come up.
Bytes repeats()
{
    Bytes block = randomBytes(70000, 7);
    Bytes small = randomBytes(40000, 8, 4);
    Bytes bytes(5000, 0);
    append(&bytes, block, 0, block.size());
    for (int i = 0; i < 3000; i++)
        bytes.push_back((unsigned char)"abc"[i % 3]);
    append(&bytes, block, 1000, 8000);      // far back, long
    append(&bytes, small, 0, small.size());
    for (int i = 0; i < 20; i++)            // the same pieces at a few alternating distances
        append(&bytes, small, (i % 4) * 97, 300);
    return bytes;
}

std::vector<Library> libraries()
{
    return {
        {"Empty", {}},
        {"OneByte", {0xE8}},
        {"TwoBytes", {0x00, 0x00}},
        {"Zeros", Bytes(300000, 0)},
        {"Random", randomBytes(150000, 3)},
        {"Repeats", repeats()},
        {"I386Dll", fileOrEmpty("/usr/lib/i386-linux-gnu/wine/i386-windows/xmllite.dll")},
        {"X8664Dll", fileOrEmpty("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/xmllite.dll")},
        {"ElfLibrary", fileOrEmpty("/usr/lib/x86_64-linux-gnu/libz.so.1")},
    };
}

class LzmaEncoderTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!xzPresent())
            MISSING_PIECE("xz is missing");
    }
};

TEST_P(LzmaEncoderTest, XzDecodesEveryLibrary)
{
    for (const Library& library : libraries()) {
        if (library.name.find("Dll") != std::string::npos || library.name == "ElfLibrary")
            if (library.bytes.empty())
                MISSING_PIECE(library.name + " is missing on this machine");
        Bytes payload = payloadOf(library.bytes, GetParam());
        ASSERT_FALSE(payload.empty());
        // lc=3 lp=0 pb=2 or lc=2 lp=0 pb=0, the encoder's two candidates.
        EXPECT_TRUE(payload[0] == 0x5D || payload[0] == 0x02) << library.name << ": " << (int)payload[0];
        XzResult xz = xzDecodePayload(payload);
        ASSERT_TRUE(xz.ok) << library.name << ": " << xz.errors;
        EXPECT_TRUE(xz.bytes == library.bytes) << library.name << ": xz decoded " << xz.bytes.size()
                                               << " bytes of " << library.bytes.size();
    }
}

TEST_P(LzmaEncoderTest, SameLibrarySameBytes)
{
    Bytes library = fileOrEmpty("/usr/lib/i386-linux-gnu/wine/i386-windows/xmllite.dll");
    if (library.empty())
        library = repeats();
    EXPECT_TRUE(payloadOf(library, GetParam()) == payloadOf(library, GetParam()));
}

struct ProgressLog {
    std::vector<uint64_t> done;
    uint64_t total = 0;
};

void logProgress(void* context, uint64_t done, uint64_t total)
{
    ProgressLog* log = (ProgressLog*)context;
    log->done.push_back(done);
    log->total = total;
}

TEST_P(LzmaEncoderTest, ReportsProgressUpToTheWhole)
{
    Bytes library = repeats();
    ProgressLog log;
    LzmaEncoderSettings settings = {GetParam() ? 1 : 0, logProgress, &log, nullptr};
    Bytes payload;
    ASSERT_EQ(encodeLzmaPayload(library.data(), library.size(), &settings, &payload), 1);
    EXPECT_EQ(log.total, library.size());
    EXPECT_GE(log.done.size(), library.size() / (64 << 10));
    EXPECT_TRUE(std::is_sorted(log.done.begin(), log.done.end()));
    EXPECT_EQ(log.done.back(), library.size());
}

// Library-like data of `size` bytes: a real library's code and random
// blocks over and over, each copy a little changed, so that matches reach
// back over most of it.
Bytes large(size_t size)
{
    Bytes library = fileOrEmpty("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/xmllite.dll");
    Bytes noise = randomBytes(1 << 20, 11);
    Bytes bytes;
    bytes.reserve(size);
    for (uint32_t copy = 0; bytes.size() < size; copy++) {
        const Bytes& from = copy % 4 == 3 || library.empty() ? noise : library;
        size_t count = std::min(from.size(), size - bytes.size());
        size_t start = bytes.size();
        append(&bytes, from, 0, count);
        for (size_t i = copy % 1000; i < count; i += 4093)
            bytes[start + i] ^= (unsigned char)(copy + 1);
    }
    return bytes;
}

// Past the match finder's window (the input's size plus 40 MiB over 10
// bytes a position in the best mode, over 6 in the fast one), the finder
// wraps around its tables: 8 MiB in the best mode, 64 MiB in the fast one.
TEST(LzmaEncoderLargeTest, LibrariesLongerThanTheWindow)
{
    if (!xzPresent())
        MISSING_PIECE("xz is missing");
    for (bool fast : {false, true}) {
        Bytes library = large(fast ? 64u << 20 : 8u << 20);
        ASSERT_LT(lzmaWindowSize(fast ? LZMA_FINDER_CHAINS : LZMA_FINDER_TREE, library.size()), library.size());
        XzResult xz = xzDecodePayload(payloadOf(library, fast));
        ASSERT_TRUE(xz.ok) << xz.errors;
        EXPECT_TRUE(xz.bytes == library) << (fast ? "fast" : "best");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LzmaEncoderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "Best"; });

}  // namespace
