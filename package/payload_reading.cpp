// The payload's reading for the stub and qelpack alike; see
// payload_reading.h.
#include "package/payload_reading.h"

#include <stdlib.h>

#include "expand/bit_reader.h"
#include "expand/branch_join.h"
#include "expand/byte_stream.h"
#include "expand/lzma_decoder.h"
#include "expand/lzss_expander.h"
#include "expand/x86_filter.h"

static PayloadOutcome expandLzss(FILE* package, FILE* library)
{
    BitReader* reader = openBitReader(package);
    if (!reader)
        return PAYLOAD_NO_MEMORY;
    expandStream(reader, library);
    closeBitReader(reader, 0);
    return PAYLOAD_EXPANDED;
}

// A stored payload is the library itself, `size` bytes of it.
static PayloadOutcome copyStored(FILE* package, uint32_t size, FILE* library)
{
    for (; size; size--) {
        int value = streamReadByte(package);
        if (value < 0)
            return PAYLOAD_DAMAGED;
        streamWriteByte(value, library);
    }
    return PAYLOAD_EXPANDED;
}

// Writes the decoded library: into the stream's buffer a span at a time,
// or, built for size, byte by byte.
/*@ requires \valid_read(bytes + (0 .. (integer)size - 1));
    assigns \nothing; */
static inline void writeDecoded(const unsigned char* bytes, uint32_t size, FILE* library)
{
#if !defined(__OPTIMIZE_SIZE__)
    streamWriteBytes(bytes, size, library);
#else
    //@ loop assigns i;
    for (uint32_t i = 0; i < size; i++)
        streamWriteByte(bytes[i], library);
#endif
}

// An LZMA payload is decoded whole into memory of the library's size,
// its branches turned back, and written out.
static PayloadOutcome decodeLzma(FILE* package, uint32_t size, FILE* library)
{
    unsigned char* bytes = (unsigned char*)malloc(size ? size : 1);
    if (!bytes)
        return PAYLOAD_NO_MEMORY;
    PayloadOutcome outcome = PAYLOAD_DAMAGED;
    if (decodeLzmaPayload(package, bytes, size)) {
        filterX86Branches(bytes, size, X86_FILTER_DECODE);
        writeDecoded(bytes, size, library);
        outcome = PAYLOAD_EXPANDED;
    }
    free(bytes);
    return outcome;
}

// A 32-bit field of a header, least significant byte first; a byte
// missing at the end of the input reads as 0xFF (the decoding that follows
// then finds the end).
/*@ assigns \nothing; */
static uint32_t readLittleEndian32(FILE* package)
{
    uint32_t value = 0;
    //@ loop assigns shift, value;
    for (int shift = 0; shift < 32; shift += 8)
        value |= (uint32_t)(streamReadByte(package) & 0xFF) << shift;
    return value;
}

// The payload with branches apart: its header, the code's LZMA stream,
// the lists' LZMA stream and the choices. The parts are decoded whole into
// memory of the library's size and the lists', where the library is
// joined in place and written out.
static PayloadOutcome decodeLzmaBranches(FILE* package, uint32_t size, FILE* library)
{
    BranchLayout layout;
    layout.codeSize = readLittleEndian32(package);
    layout.callSize = readLittleEndian32(package);
    layout.jumpSize = readLittleEndian32(package);
    uint32_t room = branchRoom(size, layout);
    if (!room)
        return PAYLOAD_DAMAGED;
    // Zeroed, so that no part of it is ever read uninitialised, whatever
    // the parts do (fresh pages come zeroed anyway).
    unsigned char* bytes = (unsigned char*)calloc(room, 1);
    if (!bytes)
        return PAYLOAD_NO_MEMORY;
    PayloadOutcome outcome = PAYLOAD_DAMAGED;
    uint32_t codeAt = size - layout.codeSize;
    if (decodeLzmaPayload(package, bytes + codeAt, layout.codeSize) &&
        decodeLzmaPayload(package, bytes + size, codeAt) &&
        joinBranches(bytes, size, bytes + codeAt, bytes + size, layout, package)) {
        writeDecoded(bytes, size, library);
        outcome = PAYLOAD_EXPANDED;
    }
    free(bytes);
    return outcome;
}

PayloadOutcome expandPayload(FILE* package, const PackageTrailer* trailer, const PackageRecord* record,
                             uint32_t trailerAt, FILE* library)
{
    if (trailer->payloadOffset >= trailerAt)
        return PAYLOAD_EXPANDED;   // nothing inside the regions: an empty library
    if (fseek(package, (long)trailer->payloadOffset, SEEK_SET) != 0)
        return PAYLOAD_UNREADABLE;
    PayloadOutcome outcome = PAYLOAD_DAMAGED;
    uint32_t form = payloadForm(record);
    if (form == PAYLOAD_LZSS)
        outcome = expandLzss(package, library);
    else if (form == PAYLOAD_LZMA)
        outcome = decodeLzma(package, record->librarySize, library);
    else if (form == PAYLOAD_STORED)
        outcome = copyStored(package, record->librarySize, library);
    else if (form == PAYLOAD_LZMA_BRANCHES && READS_BRANCHES_APART)
        outcome = decodeLzmaBranches(package, record->librarySize, library);
    if (streamFailed(package))
        return PAYLOAD_UNREADABLE;
    if ((uint32_t)ftell(package) > trailerAt + TRAILER_SIZE)
        return PAYLOAD_DAMAGED;
    return outcome;
}
