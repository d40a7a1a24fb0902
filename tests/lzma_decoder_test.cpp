// The LZMA decoder accepts exactly the sound payloads and yields their
// library: xz's own raw streams of real libraries decode to the library,
// and every crafted unsound payload (a match before the start, output past
// the size, an early or missing end marker, input that ends or never does,
// a bad properties byte) is refused, with no byte outside the output
// buffer read or written and no input read past the payload.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "expand/lzma_decoder.h"
#include "tests/support/lzma_symbol_writer.h"
#include "tests/support/test_support.h"

namespace {

const char* const xzPath = "/usr/bin/xz";

// An output buffer of `size` bytes between two pages that cannot be read
// or written, placed against the first or against the second: any access
// outside it ends the process.
struct GuardedBuffer {
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t span;
    unsigned char* base;
    size_t size;

    explicit GuardedBuffer(size_t size) : span(((size + page - 1) / page + 2) * page), size(size)
    {
        base = (unsigned char*)mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            abort();
        mprotect(base, page, PROT_NONE);
        mprotect(base + span - page, page, PROT_NONE);
    }
    ~GuardedBuffer() { munmap(base, span); }
    unsigned char* at(bool againstEnd) { return againstEnd ? base + span - page - size : base + page; }
};

struct Decoding {
    int sound;
    Bytes output;
    long consumed;   // payload bytes read
};

// Decodes `payload`, followed by two bytes that must stay unread, into a
// guarded buffer of `size` bytes, once against each guard page.
Decoding decode(const Bytes& payload, uint32_t size)
{
    Decoding decodings[2];
    for (int againstEnd = 0; againstEnd < 2; againstEnd++) {
        Bytes input = payload;
        input.insert(input.end(), {0xDE, 0xAD});
        FILE* stream = streamOf(input);
        GuardedBuffer buffer(size);
        Decoding& decoding = decodings[againstEnd];
        decoding.sound = decodeLzmaPayload(stream, buffer.at(againstEnd), size);
        decoding.output.assign(buffer.at(againstEnd), buffer.at(againstEnd) + size);
        decoding.consumed = ftell(stream);
        fclose(stream);
    }
    EXPECT_EQ(decodings[0].sound, decodings[1].sound);
    EXPECT_EQ(decodings[0].output, decodings[1].output);
    EXPECT_EQ(decodings[0].consumed, decodings[1].consumed);
    return decodings[0];
}

// What a decoder without checks makes of the steps, into a guarded buffer
// of `size` bytes placed against the guard page the attack points at.
void applyWithoutChecks(const std::vector<LzmaSymbolWriter::Step>& steps, uint32_t size, bool againstEnd)
{
    GuardedBuffer buffer(size);
    unsigned char* output = buffer.at(againstEnd);
    size_t position = 0;
    for (const LzmaSymbolWriter::Step& step : steps) {
        if (step.length == 0)
            break;
        if (step.distance == 0)
            output[position++] = step.value;
        for (uint32_t i = 0; step.distance != 0 && i < step.length; i++, position++)
            output[position] = output[position - step.distance];
    }
}

// xz's raw LZMA1 stream of `path` with `options` (for --lzma1), after the
// properties byte they imply.
Bytes xzPayload(const std::string& path, unsigned char properties, const std::string& options)
{
    ProcessResult result = runProcess({xzPath, "--format=raw", "--lzma1=" + options, "-c", path});
    EXPECT_EQ(result.status, 0) << result.errors;
    Bytes payload(result.output.begin(), result.output.end());
    payload.insert(payload.begin(), properties);
    return payload;
}

class LzmaDecoderWithXz : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fileExists(xzPath))
            MISSING_PIECE("xz is missing");
    }
    ScratchDirectory scratch;
};

// Real libraries of three machines, and made ones: empty, one byte,
// random bytes (which do not compress), one byte repeated.
TEST_F(LzmaDecoderWithXz, DecodesXzStreamsOfLibrariesToTheLibrary)
{
    std::vector<std::string> libraries = {"/usr/lib/i386-linux-gnu/wine/i386-windows/ws2_32.dll",
                                          "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ws2_32.dll",
                                          "/usr/lib/x86_64-linux-gnu/libz.so.1"};
    for (const std::string& library : libraries)
        if (!fileExists(library))
            MISSING_PIECE(library << " is missing");
    std::vector<std::pair<std::string, Bytes>> made = {
        {"empty", {}}, {"one", {0x41}}, {"random", randomBytes(100000, 5)}, {"repeated", Bytes(300000, 0x90)}};
    for (const auto& [name, bytes] : made) {
        writeBytes(scratch.file(name), bytes);
        libraries.push_back(scratch.file(name));
    }
    for (const std::string& library : libraries) {
        SCOPED_TRACE(library);
        Bytes bytes = readBytes(library);
        Bytes payload = xzPayload(library, 0x5D, "preset=9e");
        Decoding decoding = decode(payload, (uint32_t)bytes.size());
        EXPECT_EQ(decoding.sound, 1);
        EXPECT_TRUE(decoding.output == bytes);
        EXPECT_EQ(decoding.consumed, (long)payload.size());
        // The same stream against a size one byte off either way: the end
        // marker comes too early, or a byte would land past the end.
        EXPECT_EQ(decode(payload, (uint32_t)bytes.size() + 1).sound, 0);
        if (!bytes.empty()) {
            EXPECT_EQ(decode(payload, (uint32_t)bytes.size() - 1).sound, 0);
        }
    }
}

TEST_F(LzmaDecoderWithXz, DecodesEveryLiteralAndPositionContextXzWrites)
{
    const std::string whole = "/usr/lib/i386-linux-gnu/wine/i386-windows/ws2_32.dll";
    if (!fileExists(whole))
        MISSING_PIECE(whole << " is missing");
    Bytes bytes = readBytes(whole);
    bytes.resize(128 * 1024);
    const std::string library = scratch.file("head");
    writeBytes(library, bytes);
    for (unsigned lc = 0; lc <= 4; lc++) {
        for (unsigned lp = 0; lc + lp <= 4; lp++) {
            unsigned pb = (lc + 2 * lp) % 5;
            SCOPED_TRACE("lc=" + std::to_string(lc) + " lp=" + std::to_string(lp) + " pb=" + std::to_string(pb));
            std::string options = "lc=" + std::to_string(lc) + ",lp=" + std::to_string(lp) + ",pb=" + std::to_string(pb);
            Decoding decoding = decode(xzPayload(library, (unsigned char)((pb * 5 + lp) * 9 + lc), options),
                                       (uint32_t)bytes.size());
            EXPECT_EQ(decoding.sound, 1);
            EXPECT_TRUE(decoding.output == bytes);
        }
    }
}

// Every symbol the format has, in every state that changes how it is
// coded: literals after literals and after matches, matches of the
// shortest and longest lengths and of distances in every kind of slot,
// the four repeats, the short repeat.
LzmaSymbolWriter everySymbol(unsigned lc = 3, unsigned lp = 0, unsigned pb = 2)
{
    LzmaSymbolWriter writer(lc, lp, pb);
    writer.literals(randomBytes(300, 9));
    writer.match(1, 2);
    writer.literal(0x33);              // a literal after a match
    writer.match(300, 273);
    writer.match(4, 7);
    writer.repeat(1, 10);
    writer.repeat(2, 20);
    writer.shortRepeat();
    writer.literals(randomBytes(5, 2));
    writer.repeat(3, 273);
    writer.repeat(0, 2);
    writer.match(writer.produced.size(), 100);   // from the very first byte
    for (int i = 0; i < 300; i++)
        writer.match(1, 273);
    writer.match(70000, 16);           // slots from 14: direct bits and align bits
    writer.match(5, 9);
    writer.shortRepeat();
    writer.literal(0xEE);
    return writer;
}

TEST(LzmaDecoder, DecodesEverySymbolAsWritten)
{
    LzmaSymbolWriter writer = everySymbol();
    writer.endMarker();
    Bytes payload = writer.finish();
    Decoding decoding = decode(payload, (uint32_t)writer.produced.size());
    EXPECT_EQ(decoding.sound, 1);
    EXPECT_TRUE(decoding.output == writer.produced);
    EXPECT_EQ(decoding.consumed, (long)payload.size());
}

// A match yields what copying it byte by byte yields, however near it
// lies (an overlapping match repeats what it has just produced) and however
// close to the end of the library it ends, where no room is left to copy
// it a word at a time: every distance up to 20, lengths around each step
// of 8, followed by 0 to 9 literals before the size.
TEST(LzmaDecoder, MatchesAsByteByByteAtEveryDistanceToTheLastByte)
{
    for (uint32_t distance = 1; distance <= 20; distance++) {
        for (uint32_t length : {2u, 7u, 8u, 9u, 16u, 17u, 25u, 273u}) {
            for (size_t tail = 0; tail <= 9; tail++) {
                LzmaSymbolWriter writer;
                writer.literals(randomBytes(24, distance));
                writer.match(distance, length);
                writer.literals(randomBytes(tail, 3));
                writer.endMarker();
                Bytes payload = writer.finish();
                Decoding decoding = decode(payload, (uint32_t)writer.produced.size());
                ASSERT_EQ(decoding.sound, 1) << distance << " " << length << " " << tail;
                ASSERT_TRUE(decoding.output == writer.produced) << distance << " " << length << " " << tail;
            }
        }
    }
}

// Accepted exactly when the byte decomposes (below 225) and lc + lp <= 4,
// whatever the stream after it.
TEST(LzmaDecoder, AcceptsExactlyThePropertiesBytesOfTheFormat)
{
    for (unsigned properties = 0; properties < 256; properties++) {
        SCOPED_TRACE(properties);
        unsigned lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45 % 5;
        LzmaSymbolWriter writer(lc, lp, pb);
        writer.literals({1, 2, 3, 1, 2, 3, 1, 2});
        writer.match(3, 5);
        writer.literal(0x80);
        writer.endMarker();
        Bytes payload = writer.finish();
        payload[0] = (unsigned char)properties;
        Decoding decoding = decode(payload, (uint32_t)writer.produced.size());
        int sound = properties < 225 && lc + lp <= 4;
        EXPECT_EQ(decoding.sound, sound);
        if (sound) {
            EXPECT_TRUE(decoding.output == writer.produced);
        }
    }
}

struct CraftedCase {
    const char* name;
    std::function<void(LzmaSymbolWriter&)> symbols;   // before the end marker
    int size;                  // the buffer's size; -1: what the symbols produce
    bool sound;
    int attackAgainstEnd;      // -1: no copy escapes; else where a decoder without checks goes
};

class LzmaCraftedPayloads : public ::testing::TestWithParam<CraftedCase> {};

// Refused streams come in pairs with a sound one that differs by one step:
// the refusal is the check's doing, not the stream's being unreadable.
TEST_P(LzmaCraftedPayloads, AreDecodedOrRefusedWithinTheBuffer)
{
    const CraftedCase& crafted = GetParam();
    LzmaSymbolWriter writer;
    crafted.symbols(writer);
    writer.endMarker();
    Bytes payload = writer.finish();
    uint32_t size = crafted.size < 0 ? (uint32_t)writer.produced.size() : (uint32_t)crafted.size;
    Decoding decoding = decode(payload, size);
    EXPECT_EQ(decoding.sound, crafted.sound);
    if (crafted.sound) {
        EXPECT_TRUE(decoding.output == writer.produced);
        EXPECT_EQ(decoding.consumed, (long)payload.size());
    }
    if (crafted.attackAgainstEnd >= 0) {
        // The same steps, applied without checks, leave the buffer.
        EXPECT_DEATH(applyWithoutChecks(writer.steps, size, crafted.attackAgainstEnd), "");
    }
}

const Bytes abc = {'a', 'b', 'c'};

INSTANTIATE_TEST_SUITE_P(Cases, LzmaCraftedPayloads, ::testing::Values(
    CraftedCase{"MatchFromTheFirstByte", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(3, 2); }, -1, true, -1},
    CraftedCase{"MatchBeforeTheStart", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(4, 2); }, -1, false, 0},
    CraftedCase{"LongMatchFromTheFirstByte", [](LzmaSymbolWriter& w) { w.literals(randomBytes(1000, 1)); w.match(1000, 273); },
                -1, true, -1},
    CraftedCase{"LongMatchBeforeTheStart", [](LzmaSymbolWriter& w) { w.literals(randomBytes(1000, 1)); w.match(1001, 273); },
                -1, false, 0},
    CraftedCase{"MatchAtTheLargestDistance", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(0xFFFFFFFF, 2); },
                -1, false, -1},
    CraftedCase{"RepeatBeforeAnyByte", [](LzmaSymbolWriter& w) { w.repeat(0, 5); }, -1, false, 0},
    CraftedCase{"FarRepeatBeforeAnyByte", [](LzmaSymbolWriter& w) { w.repeat(3, 5); }, -1, false, 0},
    CraftedCase{"ShortRepeatBeforeAnyByte", [](LzmaSymbolWriter& w) { w.shortRepeat(); }, -1, false, 0},
    CraftedCase{"MatchUpToTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(1, 273); }, 276, true, -1},
    CraftedCase{"MatchPastTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(1, 273); }, 275, false, 1},
    CraftedCase{"RepeatPastTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(2, 2); w.repeat(0, 200); },
                204, false, 1},
    CraftedCase{"ShortRepeatPastTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(2, 2); w.shortRepeat(); },
                5, false, 1},
    CraftedCase{"LiteralPastTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); }, 2, false, 1},
    CraftedCase{"LiteralIntoAnEmptyBuffer", [](LzmaSymbolWriter& w) { w.literal(0); }, 0, false, 1},
    CraftedCase{"EndMarkerBeforeTheSize", [](LzmaSymbolWriter& w) { w.literals(abc); w.match(3, 9); }, 13, false, -1},
    CraftedCase{"OnlyTheEndMarker", [](LzmaSymbolWriter&) {}, 0, true, -1},
    CraftedCase{"OnlyTheEndMarkerForOneByte", [](LzmaSymbolWriter&) {}, 1, false, -1}),
    [](const ::testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

// Every payload cut short is refused, having read all of it and nothing
// more; so is one whose range coder does not start with a zero byte or
// does not end on a clean code.
TEST(LzmaDecoder, RefusesPayloadsCutShortOrBadlyFramed)
{
    LzmaSymbolWriter writer = everySymbol();
    writer.endMarker();
    Bytes payload = writer.finish();
    uint32_t size = (uint32_t)writer.produced.size();
    for (size_t length = 0; length < payload.size(); length++) {
        SCOPED_TRACE(length);
        FILE* stream = streamOf(Bytes(payload.begin(), payload.begin() + (long)length));
        GuardedBuffer buffer(size);
        EXPECT_EQ(decodeLzmaPayload(stream, buffer.at(true), size), 0);
        EXPECT_EQ(ftell(stream), (long)length);
        fclose(stream);
    }
    Bytes badStart = payload;
    badStart[1] = 0x01;
    EXPECT_EQ(decode(badStart, size).sound, 0);
    Bytes badEnd = payload;
    badEnd.back() ^= 0x01;
    EXPECT_EQ(decode(badEnd, size).sound, 0);
}

// Input without end: the decoder stops at the first symbol past the size.
// Zeros read as literals of 0 for ever; a sound stream without its end
// marker, followed by zeros, reads the same past its last symbol.
TEST(LzmaDecoder, EndsOnInputThatNeverEnds)
{
    ScratchDirectory scratch;
    writeBytes(scratch.file("zeros"), {0x5D});
    LzmaSymbolWriter writer = everySymbol();
    writer.match(1, 273);
    writeBytes(scratch.file("unfinished"), writer.finish());   // no end marker
    std::vector<std::pair<std::string, uint32_t>> cases = {{"zeros", 1 << 20},
                                                           {"unfinished", (uint32_t)writer.produced.size()}};
    for (const auto& [name, size] : cases) {
        SCOPED_TRACE(name);
        std::string command = "cat '" + scratch.file(name) + "' /dev/zero";
        FILE* endless = popen(command.c_str(), "r");
        ASSERT_NE(endless, nullptr);
        GuardedBuffer buffer(size);
        EXPECT_EQ(decodeLzmaPayload(endless, buffer.at(true), size), 0);
        pclose(endless);
    }
}

} // namespace
