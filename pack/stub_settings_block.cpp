// Finding, reading and writing the stub's settings block; see
// stub_settings_block.h.
#include "pack/stub_settings_block.h"

#include <errno.h>
#include <string.h>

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

int scanStubSettings(FILE* stream, uint64_t end, uint32_t* flags)
{
    enum { PIECE = 1 << 16, KEPT = STUB_SETTINGS_SIZE - 1 };
    const unsigned char* marker = (const unsigned char*)STUB_SETTINGS_MARKER;
    std::vector<unsigned char> piece(KEPT + PIECE);
    size_t held = 0;   // bytes of the last piece kept in front of the next
    int found = 0;
    *flags = 0;
    if (fseek(stream, 0, SEEK_SET) != 0)
        return -1;
    for (uint64_t at = 0; at < end && found < 2;) {
        size_t wanted = (size_t)std::min<uint64_t>(PIECE, end - at);
        size_t got = fread(piece.data() + held, 1, wanted, stream);
        if (got != wanted) {
            if (ferror(stream))
                return -1;
            wanted = got;
            end = at + got;
        }
        unsigned char* first = piece.data();
        unsigned char* last = first + held + wanted;
        // A block is counted where its whole twelve bytes have been read,
        // so one that straddles two pieces is counted once, in the second.
        for (unsigned char* cursor = first; found < 2; cursor++) {
            cursor = std::search(cursor, last, marker, marker + RECORD_MARKER_SIZE);
            if (last - cursor < STUB_SETTINGS_SIZE)
                break;
            if (found++ == 0)
                *flags = loadU32(piece, (size_t)(cursor - first) + STUB_SETTINGS_FLAGS_AT);
        }
        at += wanted;
        held = std::min<size_t>(KEPT, held + wanted);
        memmove(piece.data(), last - held, held);
    }
    errno = 0;
    return found;
}

uint32_t readStubSettings(const std::vector<unsigned char>& bytes, size_t at)
{
    return loadU32(bytes, at + STUB_SETTINGS_FLAGS_AT);
}

void writeStubSettings(std::vector<unsigned char>* bytes, size_t at, uint32_t flags)
{
    storeU32(bytes, at + STUB_SETTINGS_FLAGS_AT, flags);
}
