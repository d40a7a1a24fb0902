// The LZMA symbol writer; see lzma_symbols.h.
#include "encode/lzma_symbols.h"

static uint32_t positionState(const LzmaWriter* writer, uint32_t position)
{
    return position & ((1u << writer->model.positionBits) - 1);
}

void writeLiteral(LzmaWriter* writer, const unsigned char* data, uint32_t position)
{
    LzmaCoderState* coder = &writer->coder;
    RangeEncoder* range = &writer->range;
    encodeBit(range, &writer->model.isMatch[coder->state][positionState(writer, position)], 0);
    Probability* probabilities = literalCoder(&writer->model, position, position ? data[position - 1] : 0);
    uint32_t symbol = data[position] | 0x100;
    if (coder->state >= LZMA_LITERAL_STATES) {
        // Matched: while the bits agree with the byte at the last distance,
        // they are coded in that byte's context.
        uint32_t matchByte = data[position - coder->reps[0] - 1];
        uint32_t node = 1;
        for (int bit = 7; bit >= 0; bit--) {
            uint32_t matchBit = (matchByte >> bit) & 1;
            uint32_t value = (symbol >> bit) & 1;
            encodeBit(range, probabilities + ((1 + matchBit) << 8) + node, value);
            node = (node << 1) | value;
            if (matchBit != value) {
                while (bit-- > 0) {
                    value = (symbol >> bit) & 1;
                    encodeBit(range, probabilities + node, value);
                    node = (node << 1) | value;
                }
                break;
            }
        }
    } else {
        encodeBitTree(range, probabilities, data[position], 8);
    }
    coder->state = stateAfterLiteral(coder->state);
}

static void writeLength(LzmaWriter* writer, LzmaLengthModel* lengths, uint32_t length, uint32_t posState)
{
    RangeEncoder* range = &writer->range;
    uint32_t symbol = length - LZMA_MIN_MATCH;
    if (symbol < LZMA_LOW_LENGTHS) {
        encodeBit(range, &lengths->choice, 0);
        encodeBitTree(range, lengths->low[posState], symbol, LZMA_LOW_LENGTH_BITS);
    } else if (symbol < LZMA_LOW_LENGTHS + LZMA_MID_LENGTHS) {
        encodeBit(range, &lengths->choice, 1);
        encodeBit(range, &lengths->choice2, 0);
        encodeBitTree(range, lengths->mid[posState], symbol - LZMA_LOW_LENGTHS, LZMA_MID_LENGTH_BITS);
    } else {
        encodeBit(range, &lengths->choice, 1);
        encodeBit(range, &lengths->choice2, 1);
        encodeBitTree(range, lengths->high, symbol - LZMA_LOW_LENGTHS - LZMA_MID_LENGTHS, LZMA_HIGH_LENGTH_BITS);
    }
}

static void writeDistance(LzmaWriter* writer, uint32_t distance, uint32_t length)
{
    RangeEncoder* range = &writer->range;
    uint32_t slot = distanceSlot(distance);
    encodeBitTree(range, writer->model.slot[lengthState(length)], slot, LZMA_SLOT_BITS);
    if (slot >= LZMA_START_MODEL_SLOT) {
        unsigned footerBits = (slot >> 1) - 1;
        uint32_t base = (2 | (slot & 1)) << footerBits;
        uint32_t reduced = distance - base;
        if (slot < LZMA_END_MODEL_SLOT) {
            encodeReverseBitTree(range, writer->model.special + base - slot - 1, reduced, footerBits);
        } else {
            encodeDirectBits(range, reduced >> LZMA_ALIGN_BITS, footerBits - LZMA_ALIGN_BITS);
            encodeReverseBitTree(range, writer->model.align, reduced & (LZMA_ALIGN_SIZE - 1), LZMA_ALIGN_BITS);
        }
    }
    writer->distancesCoded++;
}

void writeMatch(LzmaWriter* writer, uint32_t position, uint32_t distance, uint32_t length)
{
    LzmaCoderState* coder = &writer->coder;
    uint32_t posState = positionState(writer, position);
    encodeBit(&writer->range, &writer->model.isMatch[coder->state][posState], 1);
    encodeBit(&writer->range, &writer->model.isRep[coder->state], 0);
    writeLength(writer, &writer->model.matchLength, length, posState);
    writer->matchLengthsCoded++;
    writeDistance(writer, distance, length);
    coder->reps[3] = coder->reps[2];
    coder->reps[2] = coder->reps[1];
    coder->reps[1] = coder->reps[0];
    coder->reps[0] = distance;
    coder->state = stateAfterMatch(coder->state);
}

// The bits that pick repeat distance `index`, and its move to the front.
static void writeRepIndex(LzmaWriter* writer, uint32_t index, uint32_t posState, uint32_t longRep)
{
    LzmaCoderState* coder = &writer->coder;
    RangeEncoder* range = &writer->range;
    LzmaModel* model = &writer->model;
    uint32_t state = coder->state;
    encodeBit(range, &model->isMatch[state][posState], 1);
    encodeBit(range, &model->isRep[state], 1);
    if (index == 0) {
        encodeBit(range, &model->isRepG0[state], 0);
        encodeBit(range, &model->isRep0Long[state][posState], longRep);
        return;
    }
    encodeBit(range, &model->isRepG0[state], 1);
    if (index == 1) {
        encodeBit(range, &model->isRepG1[state], 0);
    } else {
        encodeBit(range, &model->isRepG1[state], 1);
        encodeBit(range, &model->isRepG2[state], index - 2);
    }
    uint32_t distance = coder->reps[index];
    for (uint32_t i = index; i > 0; i--)
        coder->reps[i] = coder->reps[i - 1];
    coder->reps[0] = distance;
}

void writeRep(LzmaWriter* writer, uint32_t position, uint32_t index, uint32_t length)
{
    uint32_t posState = positionState(writer, position);
    writeRepIndex(writer, index, posState, 1);
    writeLength(writer, &writer->model.repLength, length, posState);
    writer->repLengthsCoded++;
    writer->coder.state = stateAfterRep(writer->coder.state);
}

void writeShortRep(LzmaWriter* writer, uint32_t position)
{
    writeRepIndex(writer, 0, positionState(writer, position), 0);
    writer->coder.state = stateAfterShortRep(writer->coder.state);
}

void writeEndMarker(LzmaWriter* writer, uint32_t position)
{
    writeMatch(writer, position, LZMA_END_MARKER_DISTANCE, LZMA_MIN_MATCH);
}
