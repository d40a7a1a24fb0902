// Decoding, encoding and finding the package trailer. The stub and qelpack
// share this file so both read a package the same way.
#include "package/package_trailer.h"

#include <string.h>

#include "expand/byte_stream.h"

// The small steps are inlined wherever they are used: the stub has one
// reader of packages, and a call of its own would cost a step more bytes
// than its body. qelpack and the tests reach them through the functions
// declared in package_trailer.h.
#define INLINE_STEP static inline __attribute__((always_inline))

// On a little-endian machine the four bytes are the word as it stands in
// memory, and one load takes it wherever it lies.
INLINE_STEP uint32_t loadLittleEndian32(const unsigned char* bytes)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    memcpy(&word, bytes, sizeof(word));
    return word;
#else
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
           (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
#endif
}

INLINE_STEP unsigned loadLittleEndian16(const unsigned char* bytes)
{
    return (unsigned)(bytes[0] | bytes[1] << 8);
}

INLINE_STEP uint64_t loadLittleEndian64(const unsigned char* bytes)
{
    return (uint64_t)loadLittleEndian32(bytes) | (uint64_t)loadLittleEndian32(bytes + 4) << 32;
}

static void storeLittleEndian32(uint32_t value, unsigned char* bytes)
{
    bytes[0] = (unsigned char)value;
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

static void storeLittleEndian64(uint64_t value, unsigned char* bytes)
{
    storeLittleEndian32((uint32_t)value, bytes);
    storeLittleEndian32((uint32_t)(value >> 32), bytes + 4);
}

INLINE_STEP void decodeFields(const unsigned char* bytes, PackageTrailer* trailer)
{
    trailer->payloadOffset = loadLittleEndian32(bytes + TRAILER_PAYLOAD_OFFSET_AT);
    trailer->payloadEnd = loadLittleEndian32(bytes + TRAILER_PAYLOAD_END_AT);
    trailer->reserved = loadLittleEndian32(bytes + TRAILER_RESERVED_AT);
    trailer->nameOffset = loadLittleEndian32(bytes + TRAILER_NAME_OFFSET_AT);
    memcpy(trailer->signature, bytes + TRAILER_SIGNATURE_AT, SIGNATURE_SIZE);
}

INLINE_STEP int hasRecordMarker(const unsigned char* bytes)
{
    const unsigned char* marker = (const unsigned char*)RECORD_MARKER;
    return loadLittleEndian32(bytes + RECORD_MARKER_AT) == loadLittleEndian32(marker) &&
           loadLittleEndian32(bytes + RECORD_MARKER_AT + 4) == loadLittleEndian32(marker + 4);
}

// What every reader takes of a record whose first byte is at `bytes`:
// whether it is there, its fields but the image's digest, and the bytes its
// own digest covers. In either form that digest is the record's last eight
// bytes, and the fields mean nothing without the marker.
INLINE_STEP void decodeRecordFields(const unsigned char* bytes, const unsigned char* end, PackageRecord* record)
{
    record->present = hasRecordMarker(bytes);
    record->flags = loadLittleEndian32(bytes + RECORD_FLAGS_AT);
    record->librarySize = loadLittleEndian32(bytes + RECORD_LIBRARY_SIZE_AT);
    record->libraryDigest = loadLittleEndian64(bytes + RECORD_LIBRARY_DIGEST_AT);
    record->check = loadLittleEndian64(end - 8);
    memcpy(record->checked, bytes, RECORD_CHECKED_SIZE);
}

// The record that ends where the trailer at `trailerBytes` starts: of the
// current form when its marker stands RECORD_SIZE bytes before, else of
// the first when it stands FIRST_RECORD_SIZE bytes before. A first-form
// record's bytes from its check on are copied into `checked` too (the
// trailer's first bytes among them) and never digested: its own digest
// covers FIRST_RECORD_CHECKED_SIZE of them.
INLINE_STEP void decodeRecordBefore(const unsigned char* trailerBytes, PackageRecord* record)
{
    const unsigned char* bytes = trailerBytes - RECORD_SIZE;
    uint32_t form = 2;
    if (!hasRecordMarker(bytes)) {
        bytes = trailerBytes - FIRST_RECORD_SIZE;
        form = 1;
    }
    decodeRecordFields(bytes, trailerBytes, record);
    record->form = record->present ? form : 0;
}

void decodeRecord(const unsigned char bytes[RECORD_SIZE], PackageRecord* record)
{
    decodeRecordFields(bytes, bytes + RECORD_SIZE, record);
    record->form = record->present ? 2 : 0;
    record->imageDigest = loadLittleEndian64(bytes + RECORD_IMAGE_DIGEST_AT);
}

void encodeRecord(const PackageRecord* record, unsigned char bytes[RECORD_SIZE])
{
    memcpy(bytes + RECORD_MARKER_AT, RECORD_MARKER, RECORD_MARKER_SIZE);
    storeLittleEndian32(record->flags, bytes + RECORD_FLAGS_AT);
    storeLittleEndian32(record->librarySize, bytes + RECORD_LIBRARY_SIZE_AT);
    storeLittleEndian64(record->libraryDigest, bytes + RECORD_LIBRARY_DIGEST_AT);
    storeLittleEndian64(record->imageDigest, bytes + RECORD_IMAGE_DIGEST_AT);
    storeLittleEndian64(record->check, bytes + RECORD_CHECK_AT);
}

void decodeTrailer(const unsigned char bytes[TRAILER_SIZE], PackageTrailer* trailer)
{
    decodeFields(bytes, trailer);
}

void encodeTrailer(const PackageTrailer* trailer, unsigned char bytes[TRAILER_SIZE])
{
    storeLittleEndian32(trailer->payloadOffset, bytes + TRAILER_PAYLOAD_OFFSET_AT);
    storeLittleEndian32(trailer->payloadEnd, bytes + TRAILER_PAYLOAD_END_AT);
    storeLittleEndian32(trailer->reserved, bytes + TRAILER_RESERVED_AT);
    storeLittleEndian32(trailer->nameOffset, bytes + TRAILER_NAME_OFFSET_AT);
    memcpy(bytes + TRAILER_SIGNATURE_AT, trailer->signature, SIGNATURE_SIZE);
}

// Compared as two 32-bit words, which the compiler folds into two
// comparisons with constants.
INLINE_STEP int signatureMatches(const PackageTrailer* trailer)
{
    const unsigned char* expected = (const unsigned char*)PACKAGE_SIGNATURE;
    return loadLittleEndian32(trailer->signature) == loadLittleEndian32(expected) &&
           loadLittleEndian32(trailer->signature + 4) == loadLittleEndian32(expected + 4);
}

int hasPackageSignature(const PackageTrailer* trailer)
{
    return signatureMatches(trailer);
}

INLINE_STEP unsigned decodeBefore(const unsigned char* bytes, unsigned span, PackageTrailer* trailer,
                                  PackageRecord* record)
{
    unsigned end = span;
    while (end > RECORD_SIZE + TRAILER_SIZE && bytes[end - 1] == 0)
        end--;
    const unsigned char* trailerBytes = bytes + end - TRAILER_SIZE;
    decodeFields(trailerBytes, trailer);
    decodeRecordBefore(trailerBytes, record);
    return span - end;
}

// The certificate table's entry among an image's first HEADER_BLOCK_SIZE
// bytes, or null (see readCertificateEntry).
INLINE_STEP const unsigned char* certificateEntryIn(const unsigned char* headers)
{
    if (loadLittleEndian16(headers) != ('M' | 'Z' << 8))
        return 0;
    uint32_t at = loadLittleEndian32(headers + PE_HEADER_POINTER_AT);
    if (at > HEADER_BLOCK_SIZE - (PE32_DIRECTORY_COUNT_AT + PE32_PLUS_EXTRA + CERTIFICATE_ENTRY_AT + 8))
        return 0;
    const unsigned char* pe = headers + at;
    if (loadLittleEndian32(pe) != PE_SIGNATURE_VALUE)
        return 0;
    unsigned magic = loadLittleEndian16(pe + PE_MAGIC_AT);
    if (magic == PE32_PLUS_MAGIC)
        pe += PE32_PLUS_EXTRA;
    else if (magic != PE32_MAGIC)
        return 0;
    const unsigned char* directories = pe + PE32_DIRECTORY_COUNT_AT;
    if (loadLittleEndian32(directories) <= CERTIFICATE_DIRECTORY)
        return 0;
    return directories + CERTIFICATE_ENTRY_AT;
}

INLINE_STEP int certificateEntry(const unsigned char* headers, uint32_t* offset, uint32_t* size)
{
    const unsigned char* entry = certificateEntryIn(headers);
    if (!entry)
        return 0;
    *offset = loadLittleEndian32(entry);
    *size = loadLittleEndian32(entry + 4);
    return 1;
}

uint32_t payloadForm(const PackageRecord* record)
{
    return record->present ? (record->flags & RECORD_FORM_MASK) >> RECORD_FORM_SHIFT : (uint32_t)PAYLOAD_LZSS;
}

int readCertificateEntry(const unsigned char* headers, uint32_t* offset, uint32_t* size)
{
    return certificateEntry(headers, offset, size);
}

int locateSignedFields(const unsigned char* headers, unsigned* checksumAt, unsigned* entryAt)
{
    const unsigned char* entry = certificateEntryIn(headers);
    if (!entry)
        return 0;
    *checksumAt = loadLittleEndian32(headers + PE_HEADER_POINTER_AT) + PE_CHECKSUM_AT;
    *entryAt = (unsigned)(entry - headers);
    return 1;
}

// Reads the `count` bytes that end at `end`. Bytes before the start of the
// file, or that a failed seek or a short read does not deliver, are zero.
// Nothing is read when the file starts inside the last TRAILER_SIZE bytes:
// those are a trailer, whole, or nothing. The bytes are taken one by one,
// as the payload's are (the stub then imports no block read).
static void readBlock(FILE* stream, uint32_t end, unsigned char* bytes, unsigned count)
{
    memset(bytes, 0, count);
    unsigned before = end < count ? count - end : 0;
    if (before > count - TRAILER_SIZE || fseek(stream, (long)(int32_t)(end - count + before), SEEK_SET) != 0)
        return;
    for (unsigned i = before; i < count; i++) {
        int value = streamReadByte(stream);
        if (value < 0)
            return;
        bytes[i] = (unsigned char)value;
    }
}

int readPackageTrailer(FILE* stream, PackageTrailer* trailer, PackageRecord* record, uint32_t* trailerAt)
{
    unsigned char headers[HEADER_BLOCK_SIZE];
    unsigned char tail[TAIL_BLOCK_SIZE];
    uint32_t offset, size;
    uint32_t end = packageSize(stream);
    if (end >= PACKAGE_SIZE_LIMIT)
        return 0;
    unsigned span = RECORD_SIZE + TRAILER_SIZE;
    readBlock(stream, HEADER_BLOCK_SIZE, headers, HEADER_BLOCK_SIZE);
    if (certificateEntry(headers, &offset, &size) && (offset | size)) {
        if (offset > end || size != end - offset)
            return 0;
        end = offset;
        span = TAIL_BLOCK_SIZE;
    }
    readBlock(stream, end, tail, span);
    *trailerAt = end - decodeBefore(tail, span, trailer, record) - TRAILER_SIZE;
    return signatureMatches(trailer);
}
