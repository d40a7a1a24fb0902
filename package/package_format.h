// The package layout's constants, defined once for the stub, qelpack and
// the tests.
//
// A package is a stub image with a compressed library, an optional name
// and a 24-byte trailer behind it. The compressed stream's own constants
// are in expand/stream_format.h; doc/format.md describes both.
#ifndef QEL_PACKAGE_FORMAT_H
#define QEL_PACKAGE_FORMAT_H

// The trailer: four little-endian 32-bit fields, then the signature.
enum {
    TRAILER_SIZE = 24,
    TRAILER_PAYLOAD_OFFSET_AT = 0,
    TRAILER_PAYLOAD_END_AT = 4,
    TRAILER_RESERVED_AT = 8,
    TRAILER_NAME_OFFSET_AT = 12,
    TRAILER_SIGNATURE_AT = 16,
    SIGNATURE_SIZE = 8
};

// The eight signature bytes; no terminating zero is stored in a package.
static const char PACKAGE_SIGNATURE[SIGNATURE_SIZE + 1] = "QelSetup";

// A signed Windows package: signing appends a certificate table behind the
// trailer, after zero bytes that bring the file to a multiple of eight.
// The table is found through the image's headers, which a reader takes
// from the file's first HEADER_BLOCK_SIZE bytes.
enum {
    HEADER_BLOCK_SIZE = 512,
    PE_HEADER_POINTER_AT = 0x3C,             // e_lfanew: where "PE\0\0" stands
    PE_SIGNATURE_VALUE = 0x00004550,         // "PE\0\0", little-endian
    PE_MAGIC_AT = 24,                        // the optional header's magic, from "PE\0\0"
    PE32_MAGIC = 0x10B,
    PE32_PLUS_MAGIC = 0x20B,
    PE32_DIRECTORY_COUNT_AT = 24 + 92,       // NumberOfRvaAndSizes, from "PE\0\0"
    PE32_PLUS_EXTRA = 16,                    // PE32+ places it 16 bytes further
    CERTIFICATE_DIRECTORY = 4,               // its entry: a file offset and a size
    CERTIFICATE_ENTRY_AT = 4 + 8 * CERTIFICATE_DIRECTORY,   // from NumberOfRvaAndSizes
    CERTIFICATE_ALIGNMENT = 8,
    SIGNING_PAD_LIMIT = CERTIFICATE_ALIGNMENT - 1   // zero bytes allowed between trailer and table
};

// Offsets are handed to signed 32-bit seeks, so a package stays below 2 GiB.
static const long long PACKAGE_SIZE_LIMIT = 2147483648LL;

#endif
