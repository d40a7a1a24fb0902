// Fuzzes the join of a library's branches on arbitrary parts. The first
// eight bytes are the library's size and the layout's code, call and jump
// sizes (16 bits each, little-endian); the room the layout needs follows,
// then the choices. Every input must end, stay inside a room of exactly
// the size branchRoom gives (the sanitizers watch it), read no byte past
// the choices, and join the same library again from the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "expand/branch_join.h"

static unsigned load16(const uint8_t* bytes)
{
    return (unsigned)bytes[0] | (unsigned)bytes[1] << 8;
}

static int joinOnce(const uint8_t* parts, uint32_t room, const uint8_t* choices, size_t choicesSize,
                    uint32_t size, BranchLayout layout, unsigned char* library)
{
    memcpy(library, parts, room);
    FILE* input = fmemopen(choicesSize ? (void*)choices : (void*)"", choicesSize, "rb");
    if (!input)
        abort();
    int sound = joinBranches(library, size, library + size - layout.codeSize, library + size, layout, input);
    long consumed = ftell(input);
    fclose(input);
    if (consumed < 0 || (size_t)consumed > choicesSize)
        abort();
    return sound;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    uint32_t librarySize = load16(data);
    BranchLayout layout = {load16(data + 2), load16(data + 4), load16(data + 6)};
    uint32_t room = branchRoom(librarySize, layout);
    if (room == 0 || room > size - 8)
        return 0;
    const uint8_t* choices = data + 8 + room;
    size_t choicesSize = size - 8 - room;
    unsigned char* library = (unsigned char*)malloc(room);
    unsigned char* again = (unsigned char*)malloc(room);
    if (!library || !again)
        abort();
    if (joinOnce(data + 8, room, choices, choicesSize, librarySize, layout, library)) {
        if (!joinOnce(data + 8, room, choices, choicesSize, librarySize, layout, again) ||
            memcmp(library, again, librarySize) != 0)
            abort();
    }
    free(library);
    free(again);
    return 0;
}
