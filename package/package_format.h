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

// Offsets are handed to signed 32-bit seeks, so a package stays below 2 GiB.
static const long long PACKAGE_SIZE_LIMIT = 2147483648LL;

#endif
