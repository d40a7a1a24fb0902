// The integrity record's digests, as qelpack writes and checks them: the
// library's digest and the record's own, both the keyed digest of
// platform/keyed_digest.h keyed with the package signature's eight bytes.
#ifndef QEL_INTEGRITY_RECORD_H
#define QEL_INTEGRITY_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "package/package_trailer.h"

// The record's digest of `count` bytes.
uint64_t recordDigestOf(const unsigned char* bytes, size_t count);

// The record's digest of a stub image, the `count` bytes before a payload:
// a PE image's header checksum and certificate-table entry count as zeros,
// so that signing the package later leaves it as it was.
uint64_t imageDigestOf(const unsigned char* bytes, size_t count);

// The record for a library, the name stored beside it (`name` null when
// none is stored) and the digest of the stub image before the payload,
// with its own digest filled in. Its library digest is the lane digest,
// which `flags` gains.
PackageRecord makeRecord(const unsigned char* library, size_t librarySize, const std::string* name, uint32_t flags,
                         uint64_t imageDigest);

// The record's own digest: over the name string with its zero byte (when
// `name` is not null), then over the bytes of the record its form's digest
// covers (RECORD_CHECKED_SIZE, or FIRST_RECORD_CHECKED_SIZE for a record of
// the first form).
uint64_t recordCheckOf(const PackageRecord& record, const std::string* name);

// What does not match between the record and the library it describes (of
// `librarySize` bytes and the record's digest `libraryDigest`), one finding
// each (its own digest, the size, the library's digest, flags no reader
// knows); empty when everything matches.
std::vector<std::string> recordMismatches(const PackageRecord& record, uint64_t librarySize, uint64_t libraryDigest,
                                          const std::string* name);

// The library's size and digest disagree with the record: one finding
// each, empty when the library is the one the record describes.
std::vector<std::string> libraryMismatches(const PackageRecord& record, uint64_t librarySize, uint64_t libraryDigest);

// The library digest a record with the flags `recordFlags` names
// (platform/library_digest.h), of `count` bytes.
uint64_t libraryDigestOf(uint32_t recordFlags, const unsigned char* bytes, size_t count);

// The same digest of an open file, read through its descriptor from its
// start (in blocks, never whole in memory). 0, or the errno of the failed
// read.
int recordDigestOfStream(FILE* stream, uint32_t recordFlags, uint64_t* digest);

// A digest as 16 hexadecimal digits.
std::string digestText(uint64_t digest);

#endif
