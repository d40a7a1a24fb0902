// The x86 branch-call filter turns bytes into exactly what xz's --x86
// filter does, in both directions: on real libraries and on crafted
// buffers full of E8/E9 opcodes and 00/FF operand bytes, up to and at
// their ends.
#include <gtest/gtest.h>

#include "expand/x86_filter.h"
#include "tests/support/test_support.h"
#include "tests/support/xz_oracle.h"

namespace {

Bytes filtered(Bytes bytes, int direction)
{
    filterX86Branches(bytes.data(), (uint32_t)bytes.size(), direction);
    return bytes;
}

void expectSameAsXz(const Bytes& bytes, const std::string& what)
{
    for (bool encoding : {true, false}) {
        XzResult xz = xzFilterX86(bytes, encoding);
        ASSERT_TRUE(xz.ok) << what << ": " << xz.errors;
        EXPECT_EQ(filtered(bytes, encoding ? X86_FILTER_ENCODE : X86_FILTER_DECODE), xz.bytes)
            << what << (encoding ? " encoded" : " decoded");
    }
}

// Bytes drawn from the ones the filter looks at: opcodes E8 and E9, the
// operand high bytes 00 and FF, and one it ignores.
Bytes branchHeavy(size_t size, uint32_t seed)
{
    static const unsigned char alphabet[] = {0xE8, 0xE9, 0x00, 0xFF, 0x41};
    Bytes bytes = randomBytes(size, seed, 5);
    for (unsigned char& byte : bytes)
        byte = alphabet[byte];
    return bytes;
}

class X86FilterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!xzPresent())
            MISSING_PIECE("xz is missing");
    }
};

TEST_F(X86FilterTest, MatchesXzOnShortBuffersAndAtTheirEnds)
{
    // Every size from 0 to 10: a branch with a near operand where it just
    // fits before the end and where it just does not (the filter never
    // treats the last four bytes as an opcode), all E9, and a mixture.
    for (size_t size = 0; size <= 10; size++) {
        std::string name = "size " + std::to_string(size);
        for (size_t back : {5, 4}) {
            if (size < back)
                continue;
            Bytes bytes(size, 0x00);
            bytes[size - back] = 0xE8;
            expectSameAsXz(bytes, name + ", E8 " + std::to_string(back) + " from the end");
        }
        expectSameAsXz(Bytes(size, 0xE9), name + " of E9");
        expectSameAsXz(branchHeavy(size, (uint32_t)size), name + " of branches");
    }
}

TEST_F(X86FilterTest, MatchesXzOnBranchHeavyBuffers)
{
    // Overlapping E8/E9 runs drive every case of the filter's memory of
    // recent unconverted opcodes.
    for (uint32_t seed = 1; seed <= 8; seed++)
        expectSameAsXz(branchHeavy(4096 + seed * 37, seed), "seed " + std::to_string(seed));
}

TEST_F(X86FilterTest, MatchesXzOnRealLibraries)
{
    const char* libraries[] = {"/usr/lib/i386-linux-gnu/wine/i386-windows/xmllite.dll",
                               "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/xmllite.dll"};
    for (const char* library : libraries) {
        if (!fileExists(library))
            MISSING_PIECE(std::string(library) + " is missing");
        expectSameAsXz(readBytes(library), library);
    }
}

TEST_F(X86FilterTest, DecodingUndoesEncoding)
{
    Bytes library = readBytes("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/xmllite.dll");
    for (const Bytes& bytes : {library, branchHeavy(100000, 99)})
        EXPECT_EQ(filtered(filtered(bytes, X86_FILTER_ENCODE), X86_FILTER_DECODE), bytes);
}

}  // namespace
