// The 24-byte trailer that closes a package, and how a reader finds it.
//
// The trailer is four little-endian 32-bit fields and the eight signature
// bytes "QelSetup". It is the file's last 24 bytes, or, in a signed Windows
// package, the 24 bytes before the certificate table that ends the file,
// with at most seven zero bytes between the two. It is decoded byte by
// byte, so the record's layout in memory plays no part.
#ifndef QEL_PACKAGE_TRAILER_H
#define QEL_PACKAGE_TRAILER_H

#include <stdint.h>
#include <stdio.h>

#include "package/package_format.h"

struct PackageTrailer {
    uint32_t payloadOffset;   // first byte of the compressed stream
    uint32_t payloadEnd;      // just past the stream; not read by the stub
    uint32_t reserved;        // 0; not read by the stub
    uint32_t nameOffset;      // the stored name string; 0 = none
    unsigned char signature[SIGNATURE_SIZE];
};

void decodeTrailer(const unsigned char bytes[TRAILER_SIZE], PackageTrailer* trailer);
void encodeTrailer(const PackageTrailer* trailer, unsigned char bytes[TRAILER_SIZE]);

// 1 when the signature is exactly "QelSetup", byte for byte.
int hasPackageSignature(const PackageTrailer* trailer);

// Decodes the trailer that ends where `bytes` end, or up to `span` - 24
// zero bytes before that: `bytes` holds `span` bytes, at most 24 +
// SIGNING_PAD_LIMIT. Returns how many bytes follow the trailer; its
// signature is left for the caller to test.
unsigned decodeTrailerBefore(const unsigned char* bytes, unsigned span, PackageTrailer* trailer);

// The certificate table's entry in an image's first HEADER_BLOCK_SIZE
// bytes: 1 with its file offset and size as they stand (both 0 when the
// image is not signed), or 0 when the bytes hold no PE image whose entry
// lies among them (no "MZ", no "PE\0\0", an unknown optional header, four
// or fewer data directories, or "PE\0\0" too far in for its entry to fit).
int readCertificateEntry(const unsigned char* headers, uint32_t* offset, uint32_t* size);

// Reads the trailer into `trailer` and tests the signature: 1 for a
// package, 0 otherwise. The trailer is the last 24 bytes; when those do
// not end in the signature and the file is a PE image whose certificate
// table ends the file, it is the 24 bytes before the table, with up to
// SIGNING_PAD_LIMIT zero bytes between. Bytes a short read does not
// deliver stay zero, so a file under 24 bytes is never a package. The
// stream's position is left wherever the reading ended.
int readPackageTrailer(FILE* stream, PackageTrailer* trailer);

#endif
