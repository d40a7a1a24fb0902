// Joining a library's branches back; see branch_join.h.
#include "expand/branch_join.h"

#include "expand/branch_format.h"
#include "expand/lzma_decoder.h"

/*@ assigns \nothing;
    ensures \result != 0 ==> layout.codeSize <= size && \result == 2 * (integer)size - layout.codeSize &&
                             layout.callSize + (integer)layout.jumpSize <= size - layout.codeSize; */
uint32_t branchRoom(uint32_t size, BranchLayout layout)
{
    uint32_t lists = size - layout.codeSize;
    if (layout.codeSize > size || layout.callSize > lists || layout.jumpSize > lists - layout.callSize ||
        lists > 0xFFFFFFFFu - size)
        return 0;
    return size + lists;
}

// The four bytes at `bytes`, most significant first, as the lists hold
// their targets.
/*@ requires \valid_read(bytes + (0 .. 3));
    assigns \nothing; */
static inline uint32_t loadTarget(const unsigned char* bytes)
{
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

/*@ requires layout.codeSize <= size && layout.callSize + (integer)layout.jumpSize <= size - layout.codeSize;
    requires \valid(library + (0 .. (integer)size - 1));
    requires code: \valid_read(code + (0 .. (integer)layout.codeSize - 1));
    requires lists: \valid_read(lists + (0 .. (integer)size - layout.codeSize - 1));
    assigns library[0 .. (integer)size - 1], lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
    ensures filled: \result != 0 ==> \initialized(library + (0 .. (integer)size - 1)); */
int joinBranches(unsigned char* library, uint32_t size, const unsigned char* code, const unsigned char* lists,
                 BranchLayout layout, FILE* choices)
{
    uint32_t codeSize = layout.codeSize;
    // Where each list's next target is, and where the list ends.
    uint32_t next[BRANCH_KINDS], end[BRANCH_KINDS];
    next[BRANCH_CALLS] = 0;
    end[BRANCH_CALLS] = next[BRANCH_JUMPS] = layout.callSize;
    end[BRANCH_JUMPS] = next[BRANCH_ADDRESSES] = layout.callSize + layout.jumpSize;
    end[BRANCH_ADDRESSES] = size - codeSize;
    RangeDecoder rc;
    if (!startChoices(&rc, choices, BRANCH_CONTEXTS))
        return 0;
    uint32_t taken = 0;                          // the code's bytes read
    uint32_t previous = 0, beforePrevious = 0;   // the last two bytes written
    // What keeps every access within its part: the code is read below its
    // size, each list within its own bounds, and the library is written
    // below its end. (That the library never overtakes the code it has
    // still to read, in place, is the split's doing, which the tests
    // check; whatever the join writes, it writes initialised bytes.)
    /*@ loop invariant position <= size && taken <= codeSize;
        loop invariant next[0] <= end[0] <= size - codeSize;
        loop invariant next[1] <= end[1] <= size - codeSize;
        loop invariant next[2] <= end[2] <= size - codeSize;
        loop invariant filled: \initialized(library + (0 .. (integer)position - 1));
        loop assigns position, taken, previous, beforePrevious, next[0 .. 2], rc, library[0 .. (integer)size - 1],
                     lzmaProbabilities[0 .. LZMA_PROBABILITIES - 1];
        loop variant size - position; */
    for (uint32_t position = 0; position < size; position++) {
        if (taken == codeSize)
            return 0;
        uint32_t byte = code[taken++];
        library[position] = (unsigned char)byte;
        int context = branchContext(byte, previous, beforePrevious);
        beforePrevious = previous;
        previous = byte;
        if (context < 0 || size - position <= BRANCH_OPERAND_SIZE || !decodeChoice(&rc, (uint32_t)context))
            continue;
        uint32_t kind = branchKind(context);
        if (end[kind] - next[kind] < BRANCH_OPERAND_SIZE)
            return 0;
        // The target, relative again to the end of its operand, written
        // where the code's bytes are already read.
        uint32_t relative = loadTarget(lists + next[kind]) - (position + 1 + BRANCH_OPERAND_SIZE);
        next[kind] += BRANCH_OPERAND_SIZE;
        previous = relative >> 24;
        beforePrevious = (relative >> 16) & 0xFF;
        library[position + 1] = (unsigned char)relative;
        library[position + 2] = (unsigned char)(relative >> 8);
        library[position + 3] = (unsigned char)(relative >> 16);
        library[position + 4] = (unsigned char)(relative >> 24);
        position += BRANCH_OPERAND_SIZE;
    }
    // The library is whole. With the code read to its end, so is every
    // list: each operand taken out put four bytes of the library in place
    // of four of the lists', and the code and the lists together are the
    // library's size.
    return taken == codeSize && choicesFinished(&rc);
}
