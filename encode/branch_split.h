// Splits a library's branches apart for the LZMA payload (the reverse of
// expand/branch_join.h; expand/branch_format.h says what is taken out):
// every candidate whose absolute target lies inside the library has its
// operand taken out of the code and put, absolute and most significant
// byte first, in the list of its kind; each candidate's choice is
// range-coded in its context.
#ifndef QEL_BRANCH_SPLIT_H
#define QEL_BRANCH_SPLIT_H

#include <stddef.h>

#include <vector>

#include "expand/branch_format.h"

struct BranchSplit {
    std::vector<unsigned char> code;
    std::vector<unsigned char> lists[BRANCH_KINDS];   // calls, jumps, addresses
    std::vector<unsigned char> choices;               // the range coder's bytes, whole
};

// Splits the `size` bytes at `data` (below 4 GiB) into *split.
void splitBranches(const unsigned char* data, size_t size, BranchSplit* split);

#endif
