// Every library comes back byte for byte through the branch split and the
// join in place, laid out in one room as the stubs lay it out: crafted
// libraries dense with every opening, up to and across their ends, and a
// real one; and a join that is handed parts that do not make the library
// (a part short or left over, choices cut, changed or not opening with
// zero, a layout that does not fit) says so instead of writing anything
// outside the room. What follows the choices is the package's to check,
// not the join's: it never reads past the last byte it needs.
#include <stdio.h>

#include <gtest/gtest.h>

#include "encode/branch_split.h"
#include "expand/branch_format.h"
#include "expand/branch_join.h"
#include "tests/support/test_support.h"

namespace {

struct Parts {
    BranchLayout layout;
    Bytes room;      // the code at its place and the lists behind the library's room
    Bytes choices;
};

Parts splitInto(const Bytes& library)
{
    BranchSplit split;
    splitBranches(library.data(), library.size(), &split);
    Parts parts;
    uint32_t size = (uint32_t)library.size();
    parts.layout = {(uint32_t)split.code.size(), (uint32_t)split.lists[BRANCH_CALLS].size(),
                    (uint32_t)split.lists[BRANCH_JUMPS].size()};
    parts.room.assign(size - split.code.size(), 0xAA);   // where the library overtakes nothing
    parts.room.insert(parts.room.end(), split.code.begin(), split.code.end());
    for (const auto& list : split.lists)
        parts.room.insert(parts.room.end(), list.begin(), list.end());
    parts.choices = split.choices;
    return parts;
}

// Joins `parts`; the library, or nothing when the join refuses them.
bool join(Parts parts, uint32_t size, Bytes* library)
{
    uint32_t roomSize = branchRoom(size, parts.layout);
    if (roomSize == 0 || roomSize != parts.room.size())
        return false;
    FILE* choices = fmemopen(parts.choices.data(), parts.choices.size(), "rb");
    if (!choices)
        return false;
    unsigned char* room = parts.room.data();
    int joined = joinBranches(room, size, room + size - parts.layout.codeSize, room + size, parts.layout, choices);
    fclose(choices);
    library->assign(parts.room.begin(), parts.room.begin() + size);
    return joined != 0;
}

// Bytes drawn from those that open a candidate or stand before one; after
// about a third of them, an operand whose target lies inside the library
// (the rest point anywhere).
Bytes openingHeavy(size_t size, uint32_t seed)
{
    static const unsigned char alphabet[] = {0xE8, 0xE9, 0x0F, 0x85, 0xFF, 0x15, 0x25, 0x48,
                                             0x8B, 0x8D, 0x05, 0x00, 0x01, 0xFE, 0x90, 0x63};
    Bytes bytes = randomBytes(size, seed, 16);
    Bytes draws = randomBytes(size, seed + 1);
    for (unsigned char& byte : bytes)
        byte = alphabet[byte];
    for (size_t at = 1; at + 4 <= size; at++) {
        if (draws[at] % 3)
            continue;
        uint32_t relative = (uint32_t)(draws[at] * 7919u % size) - (uint32_t)(at + 4);
        for (int i = 0; i < 4; i++)
            bytes[at + i] = (unsigned char)(relative >> (8 * i));
    }
    return bytes;
}

TEST(BranchSplit, EveryLibraryComesBackThroughTheJoin)
{
    size_t takenOut = 0;
    for (size_t size = 1; size <= 96; size++) {
        for (uint32_t seed = 0; seed < 40; seed++) {
            Bytes library = openingHeavy(size, seed * 131 + (uint32_t)size);
            Parts parts = splitInto(library);
            takenOut += library.size() - parts.layout.codeSize;
            Bytes joined;
            ASSERT_TRUE(join(parts, (uint32_t)size, &joined)) << size << " " << seed;
            ASSERT_EQ(joined, library) << size << " " << seed;
        }
    }
    EXPECT_GT(takenOut, 2000u) << "the crafted libraries should have many operands taken out";
}

TEST(BranchSplit, ARealLibraryComesBackWithEveryKindTakenOut)
{
    const char* dll = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ws2_32.dll";
    if (!fileExists(dll)) {
        if (runningInCi())
            ADD_FAILURE() << dll << " is missing";
        return;
    }
    Bytes library = readBytes(dll);
    Parts parts = splitInto(library);
    uint32_t addresses = (uint32_t)library.size() - parts.layout.codeSize - parts.layout.callSize - parts.layout.jumpSize;
    EXPECT_GT(parts.layout.callSize, 1000u);
    EXPECT_GT(parts.layout.jumpSize, 1000u);
    EXPECT_GT(addresses, 1000u);
    Bytes joined;
    ASSERT_TRUE(join(parts, (uint32_t)library.size(), &joined));
    EXPECT_EQ(joined, library);
}

TEST(BranchSplit, PartsThatDoNotMakeTheLibraryAreRefused)
{
    Bytes library = openingHeavy(4000, 7);
    uint32_t size = (uint32_t)library.size();
    Parts sound = splitInto(library);
    ASSERT_GT(sound.layout.callSize, 8u);
    ASSERT_GT(sound.layout.jumpSize, 8u);
    Bytes joined;
    ASSERT_TRUE(join(sound, size, &joined));
    struct Case {
        const char* what;
        void (*change)(Parts*);
    };
    const Case cases[] = {
        {"choices cut short", [](Parts* p) { p->choices.resize(p->choices.size() / 2); }},
        {"choices not opening with zero", [](Parts* p) { p->choices[0] = 1; }},
        {"no choices at all", [](Parts* p) { p->choices.clear(); }},
        {"a choice flipped", [](Parts* p) { p->choices[p->choices.size() / 3] ^= 0x10; }},
        // The call list said 4 bytes shorter and the jump list 4 longer:
        // the room is the same, the lists' bounds are not.
        {"a call counted as a jump", [](Parts* p) { p->layout.callSize -= 4, p->layout.jumpSize += 4; }},
        {"a jump counted as a call", [](Parts* p) { p->layout.callSize += 4, p->layout.jumpSize -= 4; }},
        {"lists longer than the library leaves",
         [](Parts* p) { p->layout.jumpSize = 0xFFFFFFFFu - p->layout.callSize; }},
        {"code longer than the library", [](Parts* p) { p->layout.codeSize = 0xFFFFFFF0u; }},
    };
    for (const Case& c : cases) {
        Parts changed = sound;
        c.change(&changed);
        EXPECT_FALSE(join(changed, size, &joined)) << c.what;
    }
    // Code four bytes longer, lists four shorter: the code runs out of
    // lists before its end, or ends with code left.
    Parts shifted = sound;
    shifted.layout.codeSize += 4;
    shifted.layout.jumpSize -= 4;
    EXPECT_FALSE(join(shifted, size, &joined));
}

// The one-test screen the join runs before the whole rule lets through
// every byte that opens a candidate after any two bytes.
TEST(BranchSplit, TheScreenPassesEveryOpening)
{
    for (uint32_t byte = 0; byte < 256; byte++) {
        if (mayOpenCandidate(byte))
            continue;
        for (uint32_t previous = 0; previous < 256; previous++)
            for (uint32_t beforePrevious = 0; beforePrevious < 256; beforePrevious++)
                ASSERT_EQ(branchContext(byte, previous, beforePrevious), -1) << byte << " " << previous;
    }
}

TEST(BranchSplit, RoomsThatDoNotFitAreNeverMade)
{
    const struct {
        uint32_t size;
        BranchLayout layout;
        uint32_t room;
    } cases[] = {
        {100, {100, 0, 0}, 100},
        {100, {60, 20, 12}, 140},
        {100, {60, 40, 0}, 140},
        {100, {60, 41, 0}, 0},
        {100, {60, 20, 21}, 0},
        {100, {101, 0, 0}, 0},
        {0x80000000u, {0, 0, 0}, 0},            // twice the library does not fit 32 bits
        {0x80000000u, {1, 0, 0}, 0xFFFFFFFFu},
        {0, {0, 0, 0}, 0},                      // never written in this form
    };
    for (const auto& c : cases)
        EXPECT_EQ(branchRoom(c.size, c.layout), c.room) << c.size << " " << c.layout.codeSize;
}

}  // namespace
