// A file is a package exactly when its last 24 bytes end in "QelSetup", or,
// when it is a PE image with a certificate table, when that table ends the
// file and the 24 bytes before it do, with at most seven zero bytes
// between; the trailer's four fields are little-endian and decoded as they
// stand.
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

Bytes trailerBytes(uint32_t payloadOffset, uint32_t payloadEnd, uint32_t reserved, uint32_t nameOffset,
                   const char* signature = "QelSetup")
{
    PackageTrailer trailer = {payloadOffset, payloadEnd, reserved, nameOffset, {}};
    memcpy(trailer.signature, signature, 8);
    Bytes bytes(24);
    encodeTrailer(&trailer, bytes.data());
    return bytes;
}

int readsAsPackage(const Bytes& file, PackageTrailer* trailer)
{
    FILE* stream = streamOf(file);
    PackageRecord record;
    uint32_t trailerAt;
    int result = readPackageTrailer(stream, trailer, &record, &trailerAt);
    fclose(stream);
    return result;
}

TEST(PackageTrailer, DecodesTheShippedPackagesTrailer)
{
    Bytes bytes = {0x00, 0x5C, 0x00, 0x00, 0x78, 0xBD, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x78, 0xBD, 0x01, 0x00, 'Q', 'e', 'l', 'S', 'e', 't', 'u', 'p'};
    PackageTrailer trailer;
    decodeTrailer(bytes.data(), &trailer);
    EXPECT_EQ(trailer.payloadOffset, 23552u);
    EXPECT_EQ(trailer.payloadEnd, 114040u);
    EXPECT_EQ(trailer.reserved, 0u);
    EXPECT_EQ(trailer.nameOffset, 114040u);
    EXPECT_TRUE(hasPackageSignature(&trailer));
    EXPECT_EQ(trailerBytes(23552, 114040, 0, 114040), bytes);
}

TEST(PackageTrailer, FieldsAreLittleEndian)
{
    Bytes bytes = trailerBytes(0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(bytes[i], i + 1) << i;
}

struct TrailerCase {
    const char* name;
    Bytes file;
    int isPackage;
};

Bytes withTrailer(Bytes body, const Bytes& trailer)
{
    body.insert(body.end(), trailer.begin(), trailer.end());
    return body;
}

std::vector<TrailerCase> trailerCases()
{
    Bytes body = randomBytes(300, 9);
    Bytes sound = withTrailer(body, trailerBytes(10, 200, 0, 0));
    Bytes oneByteWrong = sound;
    oneByteWrong[sound.size() - 1] ^= 0x01;
    Bytes appended = sound;
    appended.push_back(0);
    Bytes shortFile(20, 0);
    memcpy(&shortFile[12], "QelSetup", 8);
    return {
        {"Sound", sound, 1},
        {"AnyPayloadEndAndReserved", withTrailer(body, trailerBytes(10, 0xFFFFFFFF, 0xDEADBEEF, 0)), 1},
        {"TrailerAlone", trailerBytes(0, 0, 0, 0), 1},
        {"OneSignatureByteWrong", oneByteWrong, 0},
        {"SignatureInOtherCase", withTrailer(body, trailerBytes(10, 200, 0, 0, "qelsetup")), 0},
        {"ByteAppendedAfterTrailer", appended, 0},
        {"ShorterThan24Bytes", shortFile, 0},
        {"Empty", {}, 0},
        {"NoTrailer", body, 0},
    };
}

class TrailerFiles : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerFiles, AreRecognisedByTheirLast24Bytes)
{
    PackageTrailer trailer;
    EXPECT_EQ(readsAsPackage(GetParam().file, &trailer), GetParam().isPackage);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrailerFiles, ::testing::ValuesIn(trailerCases()),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) { return std::string(info.param.name); });

// A signed image as a signing tool leaves it: headers whose certificate
// entry points at the table, the package's regions, the trailer, the zero
// padding and the table, which ends the file.
struct SignedLayout {
    size_t pad = 0;
    unsigned char padByte = 0;
    uint16_t magic = 0x10B;
    uint32_t directoryCount = 16;
    uint32_t peAt = 0x80;
    const char* start = "MZ";
    long long entryOffset = -1;    // -1: where the table starts
    long long entrySize = -1;      // -1: the table's size
    Bytes after;                   // bytes behind the table
};

void store32(Bytes* bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        (*bytes)[at + i] = (unsigned char)(value >> 8 * i);
}

Bytes signedFile(const SignedLayout& layout, uint32_t payloadOffset = 600)
{
    Bytes file(HEADER_BLOCK_SIZE + 200, 0x11);
    memcpy(&file[0], layout.start, 2);
    store32(&file, PE_HEADER_POINTER_AT, layout.peAt);
    size_t pe = layout.peAt;
    if (pe + 200 < HEADER_BLOCK_SIZE) {
        memcpy(&file[pe], "PE\0\0", 4);
        file[pe + PE_MAGIC_AT] = (unsigned char)layout.magic;
        file[pe + PE_MAGIC_AT + 1] = (unsigned char)(layout.magic >> 8);
        size_t directories = pe + PE32_DIRECTORY_COUNT_AT + (layout.magic == 0x20B ? PE32_PLUS_EXTRA : 0);
        store32(&file, directories, layout.directoryCount);
        pe = directories + CERTIFICATE_ENTRY_AT;
    }
    file = withTrailer(file, trailerBytes(payloadOffset, 700, 0, 0));
    file.insert(file.end(), layout.pad, layout.padByte);
    uint32_t tableStart = (uint32_t)file.size();
    Bytes table = randomBytes(1000, 3);
    table.insert(table.end(), 8, 0);   // a table ends in its own zero padding
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), layout.after.begin(), layout.after.end());
    if (layout.peAt + 200 < HEADER_BLOCK_SIZE) {
        store32(&file, pe, layout.entryOffset >= 0 ? (uint32_t)layout.entryOffset : tableStart);
        store32(&file, pe + 4, layout.entrySize >= 0 ? (uint32_t)layout.entrySize : (uint32_t)table.size());
    }
    return file;
}

SignedLayout padded(size_t pad, unsigned char padByte = 0)
{
    SignedLayout layout;
    layout.pad = pad;
    layout.padByte = padByte;
    return layout;
}

std::vector<TrailerCase> signedCases()
{
    std::vector<TrailerCase> cases;
    static const char* const names[] = {"TableEndsTheFile", "OnePadByte", "TwoPadBytes", "ThreePadBytes",
                                        "FourPadBytes", "FivePadBytes", "SixPadBytes", "SevenPadBytes"};
    for (size_t pad = 0; pad <= SIGNING_PAD_LIMIT; pad++)
        cases.push_back({names[pad], signedFile(padded(pad)), 1});
    SignedLayout pe32Plus = padded(5);
    pe32Plus.magic = 0x20B;
    SignedLayout unknownMagic = padded(0);
    unknownMagic.magic = 0x107;
    SignedLayout fourDirectories = padded(0);
    fourDirectories.directoryCount = 4;
    SignedLayout noMz = padded(0);
    noMz.start = "\x7f" "E";
    SignedLayout peBeyondTheBlock = padded(0);
    peBeyondTheBlock.peAt = 0x400;
    SignedLayout tableShort = padded(0);
    tableShort.entrySize = 1007;
    SignedLayout tableLong = padded(0);
    tableLong.entrySize = 1009;
    SignedLayout pastTheEnd = padded(0);
    pastTheEnd.entryOffset = 0x7FFFFFF0;
    SignedLayout wrapping = padded(0);
    wrapping.entryOffset = 0xFFFFFF00;   // offset + size wraps round to the file's end
    wrapping.entrySize = 0;              // set below
    SignedLayout byteAfter = padded(0);
    byteAfter.after = {0};
    SignedLayout trailerAfter = padded(0);
    trailerAfter.after = trailerBytes(4242, 0, 0, 0);   // a second package's trailer behind the signature
    SignedLayout atTheStart = padded(0);
    atTheStart.entryOffset = 10;
    Bytes wrapped = signedFile(wrapping);
    store32(&wrapped, 0x80 + PE32_DIRECTORY_COUNT_AT + CERTIFICATE_ENTRY_AT + 4,
            (uint32_t)(wrapped.size() + 0x100));
    Bytes fromTheStart = signedFile(atTheStart);
    store32(&fromTheStart, 0x80 + PE32_DIRECTORY_COUNT_AT + CERTIFICATE_ENTRY_AT + 4, (uint32_t)fromTheStart.size() - 10);
    cases.insert(cases.end(), {
        {"Pe32PlusImage", signedFile(pe32Plus), 1},
        {"EightPadBytes", signedFile(padded(8)), 0},
        {"NonZeroPadByte", signedFile(padded(3, 0x01)), 0},
        {"TableEndsBeforeTheFile", signedFile(tableShort), 0},
        {"TableRunsPastTheFile", signedFile(tableLong), 0},
        {"EntryPastTheEnd", signedFile(pastTheEnd), 0},
        {"EntryWrappingRound", wrapped, 0},
        {"TableFromNearTheStart", fromTheStart, 0},
        {"ByteAfterTheTable", signedFile(byteAfter), 0},
        {"TrailerAfterTheTable", signedFile(trailerAfter), 0},
        {"NoMz", signedFile(noMz), 0},
        {"UnknownOptionalHeader", signedFile(unknownMagic), 0},
        {"FourDirectoriesOnly", signedFile(fourDirectories), 0},
        {"PeHeaderPastTheFirst512Bytes", signedFile(peBeyondTheBlock), 0},
    });
    return cases;
}

class SignedFiles : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(SignedFiles, AreRecognisedBeforeATableThatEndsTheFile)
{
    PackageTrailer trailer;
    EXPECT_EQ(readsAsPackage(GetParam().file, &trailer), GetParam().isPackage);
    if (GetParam().isPackage) {
        EXPECT_EQ(trailer.payloadOffset, 600u);
        EXPECT_EQ(trailer.payloadEnd, 700u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedFiles, ::testing::ValuesIn(signedCases()),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) { return std::string(info.param.name); });

// A signed file's trailer is the one before its table, never one that the
// table itself ends in: those bytes are outside what a signature covers.
TEST(PackageTrailer, TableThatEndsInATrailerIsNotTheTrailer)
{
    Bytes file = signedFile(padded(0));
    Bytes own = trailerBytes(4242, 0, 0, 0);
    std::copy(own.begin(), own.end(), file.end() - TRAILER_SIZE);
    PackageTrailer trailer;
    EXPECT_EQ(readsAsPackage(file, &trailer), 1);
    EXPECT_EQ(trailer.payloadOffset, 600u);
}

// Nor is a trailer hidden at the table's end taken when no trailer stands
// before the table: such a file is no package.
TEST(PackageTrailer, TrailerHiddenInTheTableAlone)
{
    Bytes file = signedFile(padded(0));
    Bytes own = trailerBytes(4242, 0, 0, 0);
    std::copy(own.begin(), own.end(), file.end() - TRAILER_SIZE);
    size_t tableStart = file.size() - 1008;
    file[tableStart - 1] ^= 0x20;   // the signed trailer's last signature byte
    PackageTrailer trailer;
    EXPECT_EQ(readsAsPackage(file, &trailer), 0);
}

TEST(PackageTrailer, ShortReadLeavesZeros)
{
    PackageTrailer trailer;
    memset(&trailer, 0xEE, sizeof(trailer));
    EXPECT_EQ(readsAsPackage({1, 2, 3}, &trailer), 0);
    EXPECT_EQ(trailer.payloadOffset, 0u);
    EXPECT_EQ(trailer.nameOffset, 0u);
}

TEST(PackageTrailer, ReadsTheFieldsAsTheyStand)
{
    PackageTrailer trailer;
    EXPECT_EQ(readsAsPackage(withTrailer(randomBytes(50, 1), trailerBytes(7000, 3, 9, 0)), &trailer), 1);
    EXPECT_EQ(trailer.payloadOffset, 7000u);   // past the end: not this reader's concern
    EXPECT_EQ(trailer.payloadEnd, 3u);
    EXPECT_EQ(trailer.reserved, 9u);
    EXPECT_EQ(trailer.nameOffset, 0u);
}

} // namespace
