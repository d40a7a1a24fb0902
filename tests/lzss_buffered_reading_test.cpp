// Expanding with tokens taken in place from the streams' buffers gives
// exactly what expanding bit by bit gives: the same bytes out, the same
// window, and the package stream left at the same byte, whatever the sizes
// of the input's and the output's buffers, and wherever the data ends. The
// reference reads and writes through unbuffered streams, whose buffers
// never hold a whole token.
#include <stdio.h>

#include <gtest/gtest.h>

#include "expand/lzss_expander.h"
#include "tests/support/test_support.h"

namespace {

struct Expansion {
    Bytes produced;
    Bytes finalWindow;
    long inputAt;   // where the input stream was left
};

// Expands `stream` (followed by nothing else) read through a buffer of
// `inputBuffer` bytes and written through one of `outputBuffer` (0: none).
Expansion expandThrough(const Bytes& stream, size_t inputBuffer, size_t outputBuffer)
{
    FILE* input = tmpfile();
    FILE* output = tmpfile();
    if (!input || !output)
        abort();
    if (!stream.empty() && fwrite(stream.data(), 1, stream.size(), input) != stream.size())
        abort();
    rewind(input);
    setvbuf(input, nullptr, inputBuffer ? _IOFBF : _IONBF, inputBuffer);
    setvbuf(output, nullptr, outputBuffer ? _IOFBF : _IONBF, outputBuffer);
    BitReader* reader = openBitReader(input);
    expandStream(reader, output);
    closeBitReader(reader, 0);
    Expansion result;
    result.inputAt = ftell(input);
    result.finalWindow.assign(window, window + WINDOW_SIZE);
    fflush(output);
    rewind(output);
    int value;
    while ((value = getc(output)) != EOF)
        result.produced.push_back((unsigned char)value);
    fclose(input);
    fclose(output);
    return result;
}

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes cut(const Bytes& bytes, size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + (long)std::min(size, bytes.size()));
}

TEST(BufferedReading, GivesWhatReadingBitByBitGives)
{
    Bytes text = randomBytes(60000, 7, 6);           // long copies, the window wrapping many times
    Bytes mixed = joined(randomBytes(9000, 8), text);   // literals, then copies
    Bytes packed = compress(mixed);
    Bytes greedy = compress(text, true);
    struct Input {
        const char* name;
        Bytes stream;
    } inputs[] = {
        {"compressed", packed},
        {"compressed greedily", greedy},
        {"followed by other bytes", joined(packed, randomBytes(100, 9))},
        {"cut inside", cut(packed, packed.size() / 2 + 3)},
        {"cut before its last byte", cut(packed, packed.size() - 1)},
        {"random bits", randomBytes(30000, 10)},
        {"all ones: literals 0xFF without end", Bytes(5000, 0xFF)},
    };
    for (const Input& input : inputs) {
        Expansion reference = expandThrough(input.stream, 0, 0);
        for (size_t inputBuffer : {8, 9, 13, 64, 4096, 65536})
            for (size_t outputBuffer : {0, 7, 4096}) {
                SCOPED_TRACE(std::string(input.name) + ", input buffer " + std::to_string(inputBuffer) +
                             ", output buffer " + std::to_string(outputBuffer));
                Expansion buffered = expandThrough(input.stream, inputBuffer, outputBuffer);
                EXPECT_EQ(buffered.produced, reference.produced);
                EXPECT_EQ(buffered.finalWindow, reference.finalWindow);
                EXPECT_EQ(buffered.inputAt, reference.inputAt);
            }
    }
}

}  // namespace
