// The 24-byte trailer that closes a package, the integrity record before
// it, and how a reader finds them.
//
// The trailer is four little-endian 32-bit fields and the eight signature
// bytes "QelSetup". In a package whose image has a certificate table (a
// signed Windows package) it is the 24 bytes before that table, which must
// end the file, with at most seven zero bytes between the two; in any
// other file it is the last 24 bytes. So nothing inside or behind a
// signature ever decides what a signed package runs. The integrity record
// is the 32 bytes before the trailer, when they begin with its marker.
// Both are decoded byte by byte, so their layout in memory plays no part.
#ifndef QEL_PACKAGE_TRAILER_H
#define QEL_PACKAGE_TRAILER_H

#include <stdint.h>
#include <stdio.h>

#include "package/package_format.h"

typedef struct PackageTrailer PackageTrailer;
typedef struct PackageRecord PackageRecord;

struct PackageTrailer {
    uint32_t payloadOffset;   // first byte of the compressed stream
    uint32_t payloadEnd;      // just past the stream; not read by the stub
    uint32_t reserved;        // 0; not read by the stub
    uint32_t nameOffset;      // the stored name string; 0 = none
    unsigned char signature[SIGNATURE_SIZE];
};

// The integrity record (package_format.h). Its fields mean nothing when
// `present` is 0. readPackageTrailer, the reader the stub and qelpack
// share, fills every field but `imageDigest`, from a record of the current
// form or else of the first; decodeRecord fills every field of the current
// form.
struct PackageRecord {
    uint32_t present;         // 1 when the marker stands where a record goes
    uint32_t form;            // 2: the current form; 1: the first (no image digest)
    uint32_t flags;
    uint32_t librarySize;
    uint64_t libraryDigest;
    uint64_t imageDigest;
    uint64_t check;           // the record's own digest
    unsigned char checked[RECORD_CHECKED_SIZE];   // the bytes its own digest covers
};

void decodeTrailer(const unsigned char bytes[TRAILER_SIZE], PackageTrailer* trailer);
void encodeTrailer(const PackageTrailer* trailer, unsigned char bytes[TRAILER_SIZE]);

// 1 when the signature is exactly "QelSetup", byte for byte.
int hasPackageSignature(const PackageTrailer* trailer);

// Decodes a record of the current form from its RECORD_SIZE bytes:
// `present` tells whether they begin with the marker.
void decodeRecord(const unsigned char bytes[RECORD_SIZE], PackageRecord* record);
void encodeRecord(const PackageRecord* record, unsigned char bytes[RECORD_SIZE]);

// The certificate table's entry in an image's first HEADER_BLOCK_SIZE
// bytes: 1 with its file offset and size as they stand (both 0 when the
// image is not signed), or 0 when the bytes hold no PE image whose entry
// lies among them (no "MZ", no "PE\0\0", an unknown optional header, four
// or fewer data directories, or "PE\0\0" too far in for its entry to fit).
int readCertificateEntry(const unsigned char* headers, uint32_t* offset, uint32_t* size);

// Where a signing tool writes in the same headers: the offsets of the
// header checksum (4 bytes) and of the certificate table's entry (8
// bytes), both within them. 0 when readCertificateEntry finds no entry.
int locateSignedFields(const unsigned char* headers, unsigned* checksumAt, unsigned* entryAt);

// The package file's size as its host's file system gives it (one file
// for POSIX hosts, package_size.cpp, and one for Windows,
// package_size_win32.cpp, each shared by the stub and qelpack): exact
// below PACKAGE_SIZE_LIMIT, and PACKAGE_SIZE_REFUSED for a file that large
// or larger, or whose size cannot be had.
static const uint32_t PACKAGE_SIZE_REFUSED = 0xFFFFFFFFu;
uint32_t packageSize(FILE* package);

// Reads the trailer into `trailer`, and the record before it into
// `record`, and tests the signature: 1 for a package, 0 otherwise. A file
// of PACKAGE_SIZE_LIMIT bytes or more is never a package. When the
// file is a PE image whose certificate-table entry is not empty, the table
// must end the file and the trailer is the 24 bytes before it, with up to
// SIGNING_PAD_LIMIT zero bytes between; a trailer behind the table, or
// anywhere else, is never taken. Otherwise the trailer is the last 24
// bytes. Bytes a short read does not deliver stay zero, so a file under 24
// bytes is never a package. `trailerAt` receives the trailer's offset: the
// package's regions all lie before it. The stream's position is left
// wherever the reading ended.
int readPackageTrailer(FILE* stream, PackageTrailer* trailer, PackageRecord* record, uint32_t* trailerAt);

// The payload's form (PAYLOAD_*): said by the record's flags, LZSS when
// there is no record.
uint32_t payloadForm(const PackageRecord* record);

#endif
