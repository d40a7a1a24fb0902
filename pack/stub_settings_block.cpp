// Finding, reading and writing the stub's settings block; see
// stub_settings_block.h.
#include "pack/stub_settings_block.h"

#include <algorithm>

#include "brand/byte_order.h"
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
    return loadU32(bytes, at + STUB_SETTINGS_FLAGS_AT);
}

void writeStubSettings(std::vector<unsigned char>* bytes, size_t at, uint32_t flags)
{
    storeU32(bytes, at + STUB_SETTINGS_FLAGS_AT, flags);
}
