// Finding, reading and writing the stub's settings block; see
// stub_settings_block.h.
#include "pack/stub_settings_block.h"

#include <string.h>

#include <algorithm>

#include "package/package_format.h"

int findStubSettings(const std::vector<unsigned char>& bytes, size_t end, size_t* at)
{
    const unsigned char* marker = (const unsigned char*)STUB_SETTINGS_MARKER;
    const unsigned char* first = bytes.data();
    const unsigned char* last = first + std::min(end, bytes.size());
    const unsigned char* found = std::search(first, last, marker, marker + RECORD_MARKER_SIZE);
    if (found == last || last - found < STUB_SETTINGS_SIZE)
        return 0;
    if (std::search(found + 1, last, marker, marker + RECORD_MARKER_SIZE) != last)
        return 0;
    *at = (size_t)(found - first);
    return 1;
}

uint32_t readStubSettings(const std::vector<unsigned char>& bytes, size_t at)
{
    const unsigned char* flags = bytes.data() + at + STUB_SETTINGS_FLAGS_AT;
    return (uint32_t)flags[0] | (uint32_t)flags[1] << 8 | (uint32_t)flags[2] << 16 | (uint32_t)flags[3] << 24;
}

void writeStubSettings(std::vector<unsigned char>* bytes, size_t at, uint32_t flags)
{
    unsigned char* target = bytes->data() + at + STUB_SETTINGS_FLAGS_AT;
    for (int i = 0; i < 4; i++)
        target[i] = (unsigned char)(flags >> (8 * i));
}
