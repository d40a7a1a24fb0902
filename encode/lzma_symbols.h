// Writes LZMA symbols (literal, match, repeat match, short repeat, the
// end marker) through the range coder, updating the model and the coder
// state as a decoder would.
#ifndef QEL_LZMA_SYMBOLS_H
#define QEL_LZMA_SYMBOLS_H

#include "encode/lzma_model.h"

struct LzmaWriter {
    RangeEncoder range;
    LzmaModel model;
    LzmaCoderState coder;
    uint32_t matchLengthsCoded;     // since their prices were last worked out
    uint32_t repLengthsCoded;
    uint32_t distancesCoded;
};

// The byte data[position], coded after data[position - 1].
void writeLiteral(LzmaWriter* writer, const unsigned char* data, uint32_t position);
// A match of `length` at coded distance `distance` (distance - 1).
void writeMatch(LzmaWriter* writer, uint32_t position, uint32_t distance, uint32_t length);
// A match of `length` at repeat distance number `index`.
void writeRep(LzmaWriter* writer, uint32_t position, uint32_t index, uint32_t length);
// One byte at the last distance.
void writeShortRep(LzmaWriter* writer, uint32_t position);
void writeEndMarker(LzmaWriter* writer, uint32_t position);

#endif
