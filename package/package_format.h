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
    PE_CHECKSUM_AT = 24 + 64,                // CheckSum, from "PE\0\0" (PE32 and PE32+ alike)
    PE32_MAGIC = 0x10B,
    PE32_PLUS_MAGIC = 0x20B,
    PE32_DIRECTORY_COUNT_AT = 24 + 92,       // NumberOfRvaAndSizes, from "PE\0\0"
    PE32_PLUS_EXTRA = 16,                    // PE32+ places it 16 bytes further
    CERTIFICATE_DIRECTORY = 4,               // its entry: a file offset and a size
    CERTIFICATE_ENTRY_AT = 4 + 8 * CERTIFICATE_DIRECTORY,   // from NumberOfRvaAndSizes
    CERTIFICATE_ALIGNMENT = 8,
    SIGNING_PAD_LIMIT = CERTIFICATE_ALIGNMENT - 1   // zero bytes allowed between trailer and table
};

// The integrity record, which qelpack writes into the zero fill right
// before the trailer. A reader knows it by its marker.
//
//   0  marker "QelCheck"
//   8  flags (RECORD_FLAG_*, and the payload's form in RECORD_FORM_*)
//  12  the library's size, expanded
//  16  the library's digest: of its expanded bytes, in sixteen lanes of
//      RECORD_DIGEST when the flags carry RECORD_FLAG_LANE_DIGEST
//      (platform/library_digest.h), else RECORD_DIGEST of them all
//  24  the image's digest: RECORD_DIGEST of every byte before the payload
//      (the stub image, with its resources and settings), with a PE
//      image's header checksum and certificate-table entry taken as zeros,
//      since a signing tool writes those
//  32  the record's own digest: RECORD_DIGEST of the name string with its
//      zero byte (when a name is stored), then of bytes 0 to 31 above
//
// RECORD_DIGEST is HalfSipHash-2-4 with a 64-bit result, keyed with the
// eight signature bytes; the digests are stored little-endian.
//
// qelpack writes every record with RECORD_FLAG_LANE_DIGEST now; records
// written before it have RECORD_DIGEST for the library too, and every
// reader still takes them.
//
// The first form of the record (FIRST_RECORD_*) was 32 bytes: the same
// first 24 bytes, then its own digest, with no image digest. qelpack still
// reads it, as the stub does.
enum {
    RECORD_SIZE = 40,
    RECORD_MARKER_AT = 0,
    RECORD_MARKER_SIZE = 8,
    RECORD_FLAGS_AT = 8,
    RECORD_LIBRARY_SIZE_AT = 12,
    RECORD_LIBRARY_DIGEST_AT = 16,
    RECORD_IMAGE_DIGEST_AT = 24,
    RECORD_CHECK_AT = 32,
    RECORD_CHECKED_SIZE = 32,        // the record's bytes its own digest covers
    FIRST_RECORD_SIZE = 32,
    FIRST_RECORD_CHECK_AT = 24,
    FIRST_RECORD_CHECKED_SIZE = 24
};

static const char RECORD_MARKER[RECORD_MARKER_SIZE + 1] = "QelCheck";

// The record's flags. Bits 1 and 2 say how the payload is stored; a
// package without a record holds an LZSS stream.
enum {
    RECORD_FLAG_EXIT_STATUS = 1,     // the stub exits with Setup's result
    RECORD_FORM_SHIFT = 1,
    RECORD_FORM_MASK = 3 << RECORD_FORM_SHIFT,
    RECORD_FLAG_LANE_DIGEST = 8,     // the library's digest is the lane digest
    RECORD_KNOWN_FLAGS = RECORD_FLAG_EXIT_STATUS | RECORD_FORM_MASK | RECORD_FLAG_LANE_DIGEST
};

// The payload's forms.
enum {
    PAYLOAD_LZSS = 0,                // the LZSS stream (expand/stream_format.h)
    PAYLOAD_LZMA = 1,                // an LZMA stream of the library after the x86 branch filter
    PAYLOAD_STORED = 2,              // the library's bytes as they are
    PAYLOAD_LZMA_BRANCHES = 3,       // LZMA streams of the library with its branches apart
    PAYLOAD_FORM_COUNT = 4
};

// The stub's settings: a block in the stub image that qelpack fills when it
// builds a package, so that every road of the run knows them, even one on
// which the trailer cannot be found. The stub reads them from its own
// mapped image; qelpack finds the block by its marker, which stands exactly
// once in a stub's file.
//
//   0  marker "QelStub:"
//   8  flags (STUB_FLAG_*), little-endian. As linked, the low byte is 0
//      and the second says which later payload forms the stub reads;
//      qelpack keeps that byte and writes the low one, which alone the
//      stub reads at run time.
enum {
    STUB_SETTINGS_SIZE = 12,
    STUB_SETTINGS_FLAGS_AT = 8,
    STUB_FLAG_EXIT_STATUS = 1,       // exit with Setup's result, or the road's status
    STUB_FLAG_RECORD = 2,            // the package carries a record: one without is damaged
    STUB_FLAG_READS_BRANCHES = 0x100,   // the stub reads PAYLOAD_LZMA_BRANCHES
    STUB_KNOWN_FLAGS = STUB_FLAG_EXIT_STATUS | STUB_FLAG_RECORD | STUB_FLAG_READS_BRANCHES
};

// Whether this program reads PAYLOAD_LZMA_BRANCHES: every stub and qelpack
// but the 32-bit Windows stub, built for size, which has no room for the
// join yet.
#if defined(QEL_STUB_WITHOUT_BRANCHES)
enum { READS_BRANCHES_APART = 0 };
#else
enum { READS_BRANCHES_APART = 1 };
#endif

static const char STUB_SETTINGS_MARKER[RECORD_MARKER_SIZE + 1] = "QelStub:";

// The reader's window at a package's end: the record, the trailer and the
// signing tool's padding.
enum { TAIL_BLOCK_SIZE = RECORD_SIZE + TRAILER_SIZE + SIGNING_PAD_LIMIT };

// Offsets are handed to signed 32-bit seeks, so a package stays below 2 GiB.
static const long long PACKAGE_SIZE_LIMIT = 2147483648LL;

#endif
