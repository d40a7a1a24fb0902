// A test tool that writes LZMA payloads symbol by symbol: literals,
// matches with any distance and length, the four repeats, the short
// repeat and the end marker, each exactly as asked, sound or not. It keeps
// the model a decoder keeps, so a decoder reads back the very symbols
// written; it chooses nothing, which is what makes it fit for crafting
// attacks. It is not the product's encoder (encode/) and shares no code
// with the decoder.
#ifndef QEL_LZMA_SYMBOL_WRITER_H
#define QEL_LZMA_SYMBOL_WRITER_H

#include <stdint.h>

#include <vector>

struct LzmaSymbolWriter {
    // One written symbol, as a decoder without any checks would apply it:
    // `length` bytes copied from `distance` bytes back (a literal: distance
    // 0, `value`; the end marker: length 0).
    struct Step {
        uint32_t distance, length;
        unsigned char value;
    };

    LzmaSymbolWriter(unsigned lc = 3, unsigned lp = 0, unsigned pb = 2);

    void literal(unsigned char value);
    void literals(const std::vector<unsigned char>& values);
    // A new match: `distance` >= 1 bytes back (any value up to 2^32 - 1,
    // whatever was produced), `length` 2 to 273.
    void match(uint32_t back, uint32_t length);
    // A repeat of the `index`th last distance (0 to 3), `length` 2 to 273.
    void repeat(int index, uint32_t length);
    // One byte from the last distance.
    void shortRepeat();
    void endMarker();
    // The payload: the properties byte, then the range coder's bytes,
    // flushed. The writer is done after this.
    std::vector<unsigned char> finish();

    // The bytes the symbols so far produce (a byte from before the start
    // counts as 0); the steps as written.
    std::vector<unsigned char> produced;
    std::vector<Step> steps;

private:
    void bit(uint16_t* probability, unsigned value);
    void directBits(uint32_t value, int count);
    void tree(uint16_t* tree, int count, uint32_t value, bool reversed);
    void length(uint16_t* coder, uint32_t count);
    void distance(uint32_t distanceLessOne, uint32_t length);
    void copy(uint32_t back, uint32_t count);
    void shiftLow();
    uint32_t posState() const;

    unsigned lc, lp, pb;
    std::vector<uint16_t> probabilities;
    std::vector<unsigned char> bytes;
    uint64_t low = 0;
    uint32_t range = 0xFFFFFFFF;
    unsigned char cache = 0;
    uint64_t pending = 1;   // bytes held back for a carry: the cache and 0xFF bytes
    uint32_t state = 0;
    uint32_t reps[4] = {0, 0, 0, 0};   // distances less one, the last first
    uint32_t position = 0;
};

#endif
