// Walking the certificate table of a signed package for verify: the
// entries' headers, the DER length of each PKCS#7 blob, and whatever
// stands beside the blobs.
#include "pack/certificate_table.h"

#include <stdio.h>
#include <string.h>

#include "package/package_format.h"

namespace {

enum { DER_SEQUENCE = 0x30, DER_LONG_LENGTH = 0x80, DER_MAX_LENGTH_BYTES = 4 };

// The most findings told about one table. A table of 8-byte entries, each
// wrong, would otherwise make findings many times the table's size; a real
// table holds one or two entries.
enum { CERTIFICATE_FINDING_LIMIT = 16 };

uint32_t load32(const std::vector<unsigned char>& bytes, uint64_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

unsigned load16(const std::vector<unsigned char>& bytes, uint64_t at)
{
    return bytes[at] | bytes[at + 1] << 8;
}

std::string number(uint64_t value)
{
    return std::to_string(value);
}

std::string hex16(unsigned value)
{
    char text[8];
    snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

// The length of the DER SEQUENCE at `at`, its header included, when it is
// one (definite length, at most four length bytes) that ends by `end`; 0
// otherwise.
uint64_t derSequenceLength(const std::vector<unsigned char>& bytes, uint64_t at, uint64_t end)
{
    if (end - at < 2 || bytes[at] != DER_SEQUENCE)
        return 0;
    uint64_t header = 2, length = bytes[at + 1];
    if (length & DER_LONG_LENGTH) {
        unsigned count = (unsigned)(length & ~DER_LONG_LENGTH);
        if (count == 0 || count > DER_MAX_LENGTH_BYTES || end - at < 2 + count)
            return 0;
        length = 0;
        for (unsigned i = 0; i < count; i++)
            length = length << 8 | bytes[at + 2 + i];
        header += count;
    }
    if (length > end - at - header)
        return 0;
    return header + length;
}

bool allZero(const std::vector<unsigned char>& bytes, uint64_t from, uint64_t to)
{
    for (uint64_t at = from; at < to; at++)
        if (bytes[at])
            return false;
    return true;
}

// Bytes that no signature blob accounts for, between `from` and `to`: a
// trailer's signature among them is a hidden package's tail.
void reportHiddenTrailer(const std::vector<unsigned char>& bytes, uint64_t from, uint64_t to,
                         std::vector<std::string>* findings)
{
    uint64_t at = findPackageSignature(bytes, from, to);
    if (at < to)
        findings->push_back("a package's trailer signature \"QelSetup\" stands at offset " + number(at) +
                            ", inside the certificate table, which the signature does not cover; no reader "
                            "takes a trailer from there");
}

// The entry's contents, [start, end): one PKCS#7 blob and at most
// SIGNING_PAD_LIMIT zero bytes behind it.
void checkSignatureBlob(const std::vector<unsigned char>& bytes, uint64_t start, uint64_t end,
                        const std::string& entry, std::vector<std::string>* findings)
{
    uint64_t blob = derSequenceLength(bytes, start, end);
    if (!blob) {
        findings->push_back(entry + " does not hold a DER-encoded PKCS#7 SignedData structure");
        reportHiddenTrailer(bytes, start, end, findings);
        return;
    }
    uint64_t rest = end - start - blob;
    if (rest > SIGNING_PAD_LIMIT || !allZero(bytes, start + blob, end)) {
        findings->push_back(number(rest) + (rest == 1 ? " byte follows" : " bytes follow") +
                            " the PKCS#7 signature in " + entry + "; at most " + number(SIGNING_PAD_LIMIT) +
                            " zero bytes may");
        reportHiddenTrailer(bytes, start + blob, end, findings);
    }
}

// Checks one entry at `at` and returns where the next one starts, or `end`
// when the walk cannot go on.
uint64_t checkEntry(const std::vector<unsigned char>& bytes, uint64_t at, uint64_t end,
                    std::vector<std::string>* findings)
{
    std::string entry = "the certificate entry at offset " + number(at);
    if (end - at < WIN_CERTIFICATE_HEADER_SIZE) {
        findings->push_back("the certificate table ends in " + number(end - at) + " bytes at offset " + number(at) +
                            ", too few for an entry; its entries' lengths do not add up to its size");
        reportHiddenTrailer(bytes, at, end, findings);
        return end;
    }
    uint32_t length = load32(bytes, at);
    unsigned revision = load16(bytes, at + 4), type = load16(bytes, at + 6);
    if (length < WIN_CERTIFICATE_HEADER_SIZE || length > end - at) {
        findings->push_back(entry + " gives dwLength " + number(length) + ", which does not fit the table's " +
                            number(end - at) + " bytes from there; its entries' lengths do not add up to its size");
        reportHiddenTrailer(bytes, at, end, findings);
        return end;
    }
    uint64_t contents = at + WIN_CERTIFICATE_HEADER_SIZE, entryEnd = at + length;
    if (revision != WIN_CERT_REVISION_2_0) {
        findings->push_back(entry + " has revision " + hex16(revision) + ", not 0x0200");
        reportHiddenTrailer(bytes, contents, entryEnd, findings);
    } else if (type != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
        findings->push_back(entry + " has certificate type " + number(type) + ", not 2 (PKCS#7 SignedData)");
        reportHiddenTrailer(bytes, contents, entryEnd, findings);
    } else {
        checkSignatureBlob(bytes, contents, entryEnd, entry, findings);
    }
    uint64_t next = (entryEnd + CERTIFICATE_ALIGNMENT - 1) / CERTIFICATE_ALIGNMENT * CERTIFICATE_ALIGNMENT;
    if (entryEnd == end)
        return end;
    if (next > end) {
        findings->push_back(entry + " ends at offset " + number(entryEnd) +
                            ", which is not a multiple of 8, and the table ends before the next one");
        return end;
    }
    if (!allZero(bytes, entryEnd, next))
        findings->push_back("the alignment bytes after " + entry + " are not all zero");
    return next;
}

} // namespace

uint64_t findPackageSignature(const std::vector<unsigned char>& bytes, uint64_t from, uint64_t to)
{
    for (uint64_t at = from; at + SIGNATURE_SIZE <= to; at++)
        if (memcmp(&bytes[at], PACKAGE_SIGNATURE, SIGNATURE_SIZE) == 0)
            return at;
    return to;
}

std::vector<std::string> certificateTableFindings(const std::vector<unsigned char>& bytes, uint64_t offset,
                                                  uint64_t size)
{
    std::vector<std::string> findings;
    uint64_t end = offset + size;
    if (size == 0)
        findings.push_back("the certificate table is empty, though the image's entry gives its offset");
    for (uint64_t at = offset; at < end;) {
        if (findings.size() >= CERTIFICATE_FINDING_LIMIT) {
            findings.push_back("the certificate table has more problems from offset " + number(at) + " on; the first " +
                               number(CERTIFICATE_FINDING_LIMIT) + " are told");
            break;
        }
        at = checkEntry(bytes, at, end, &findings);
    }
    return findings;
}
