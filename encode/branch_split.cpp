// Splitting a library's branches apart; see branch_split.h.
#include "encode/branch_split.h"

#include <stdint.h>

#include "encode/range_encoder.h"

void splitBranches(const unsigned char* data, size_t size, BranchSplit* split)
{
    for (auto& list : split->lists)
        list.clear();
    split->code.clear();
    split->choices.clear();
    Probability contexts[BRANCH_CONTEXTS];
    for (Probability& probability : contexts)
        probability = PROBABILITY_HALF;
    RangeEncoder choices;
    startRangeEncoder(&choices, &split->choices);
    for (size_t position = 0; position < size; position++) {
        uint32_t byte = data[position];
        split->code.push_back((unsigned char)byte);
        int context = branchContext(byte, position > 0 ? data[position - 1] : 0, position > 1 ? data[position - 2] : 0);
        if (context < 0 || size - position <= BRANCH_OPERAND_SIZE)
            continue;
        const unsigned char* operand = data + position + 1;
        uint32_t relative = (uint32_t)operand[0] | (uint32_t)operand[1] << 8 | (uint32_t)operand[2] << 16 |
                            (uint32_t)operand[3] << 24;
        uint32_t target = relative + (uint32_t)(position + 1 + BRANCH_OPERAND_SIZE);
        uint32_t inside = target < size;
        encodeBit(&choices, &contexts[context], inside);
        if (!inside)
            continue;
        std::vector<unsigned char>& list = split->lists[branchKind(context)];
        for (int shift = 24; shift >= 0; shift -= 8)
            list.push_back((unsigned char)(target >> shift));
        position += BRANCH_OPERAND_SIZE;
    }
    finishRangeEncoder(&choices);
}
