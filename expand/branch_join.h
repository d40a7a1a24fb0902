// Joins a library split with its branches apart (expand/branch_format.h)
// back together, in place.
//
// The code is decoded into the end of the library's room, and the lists
// right behind that room: the join then walks the code forward, writing
// the library from the room's start. It never overtakes the code it has
// still to read, since the bytes the lists still hold are exactly how far
// the code lies ahead of the library written. After each candidate
// opening the join decodes its choice from the choices' stream; a
// taken-out operand is the next target of its list, made relative again.
// Every read is checked against its part: a part that runs out, or one
// left with bytes when the library is whole, makes the payload damaged,
// as do choices that do not end cleanly.
#ifndef QEL_BRANCH_JOIN_H
#define QEL_BRANCH_JOIN_H

#include <stdint.h>
#include <stdio.h>

// The parts' sizes as the payload's header gives them: the code, the call
// list and the jump list; the address list is what remains of the library.
typedef struct BranchLayout {
    uint32_t codeSize;
    uint32_t callSize;
    uint32_t jumpSize;
} BranchLayout;

// Where the parts go in `bytes` for a library of `size` bytes: the code
// at size - codeSize, the lists at size, up to 2 * size - codeSize, the
// room needed; 0 when the layout does not fit a library of that size, or
// the room does not fit 32 bits (and for an empty library, which qelpack
// never writes in this form).
uint32_t branchRoom(uint32_t size, BranchLayout layout);

// Joins the library into the `size` bytes at `library` from the code at
// `code` and the lists at `lists`, decoding the choices from `choices`.
// The parts lie where branchRoom puts them in the room that begins at
// `library` (code = library + size - codeSize, lists = library + size),
// so that the library is joined in place. 1 when the parts and the
// choices make exactly the library; 0 otherwise, when the room may hold
// anything. Nothing outside the room is touched.
int joinBranches(unsigned char* library, uint32_t size, const unsigned char* code, const unsigned char* lists,
                 BranchLayout layout, FILE* choices);

#endif
