// Writing and checking the integrity record (package_format.h): the digests
// are taken as the stub takes its own, so qelpack and every stub agree on
// what the author built.
#include "pack/integrity_record.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "package/package_format.h"
#include "platform/keyed_digest.h"
#include "platform/library_digest.h"

uint64_t recordDigestOf(const unsigned char* bytes, size_t count)
{
    RecordDigest digest;
    startDigest(&digest, (const unsigned char*)PACKAGE_SIGNATURE);
    addToDigest(&digest, bytes, count);
    return finishDigest(&digest);
}

uint64_t imageDigestOf(const unsigned char* bytes, size_t count)
{
    std::vector<unsigned char> image(bytes, bytes + count);
    unsigned checksumAt, entryAt;
    if (count >= HEADER_BLOCK_SIZE && locateSignedFields(bytes, &checksumAt, &entryAt)) {
        memset(&image[checksumAt], 0, 4);
        memset(&image[entryAt], 0, 8);
    }
    return recordDigestOf(image.data(), image.size());
}

uint64_t recordCheckOf(const PackageRecord& record, const std::string* name)
{
    unsigned char bytes[RECORD_SIZE];
    encodeRecord(&record, bytes);
    RecordDigest digest;
    startDigest(&digest, (const unsigned char*)PACKAGE_SIGNATURE);
    if (name)
        addToDigest(&digest, (const unsigned char*)name->c_str(), name->size() + 1);
    addToDigest(&digest, bytes, record.form == 1 ? FIRST_RECORD_CHECKED_SIZE : RECORD_CHECKED_SIZE);
    return finishDigest(&digest);
}

PackageRecord makeRecord(const unsigned char* library, size_t librarySize, const std::string* name, uint32_t flags,
                         uint64_t imageDigest)
{
    PackageRecord record = {};
    record.present = 1;
    record.form = 2;
    record.flags = flags | RECORD_FLAG_LANE_DIGEST;
    record.imageDigest = imageDigest;
    record.librarySize = (uint32_t)librarySize;
    record.libraryDigest = libraryDigestOf(record.flags, library, librarySize);
    record.check = recordCheckOf(record, name);
    return record;
}

std::string digestText(uint64_t digest)
{
    char text[17];
    snprintf(text, sizeof(text), "%016llx", (unsigned long long)digest);
    return text;
}

std::vector<std::string> libraryMismatches(const PackageRecord& record, uint64_t librarySize, uint64_t libraryDigest)
{
    std::vector<std::string> mismatches;
    if (record.librarySize != librarySize)
        mismatches.push_back("the integrity record gives the library's size as " +
                             std::to_string(record.librarySize) + " bytes; the payload expands to " +
                             std::to_string(librarySize));
    if (record.libraryDigest != libraryDigest)
        mismatches.push_back("the integrity record's library digest is " + digestText(record.libraryDigest) +
                             "; the expanded payload's is " + digestText(libraryDigest));
    return mismatches;
}

uint64_t libraryDigestOf(uint32_t recordFlags, const unsigned char* bytes, size_t count)
{
    LibraryDigest digest;
    startLibraryDigest(&digest, recordFlags);
    addToLibraryDigest(&digest, bytes, count);
    return finishLibraryDigest(&digest);
}

int recordDigestOfStream(FILE* stream, uint32_t recordFlags, uint64_t* digest)
{
    LibraryDigest state;
    startLibraryDigest(&state, recordFlags);
    errno = 0;
    bool read = fseek(stream, 0, SEEK_SET) == 0;
    static unsigned char block[1 << 16];
    for (size_t count = 1; read && count > 0;) {
        count = fread(block, 1, sizeof(block), stream);
        addToLibraryDigest(&state, block, count);
        read = !ferror(stream);
    }
    *digest = finishLibraryDigest(&state);
    return read ? 0 : errno ? errno : EIO;
}

std::vector<std::string> recordMismatches(const PackageRecord& record, uint64_t librarySize, uint64_t libraryDigest,
                                          const std::string* name)
{
    std::vector<std::string> mismatches;
    uint64_t check = recordCheckOf(record, name);
    if (record.check != check)
        mismatches.push_back("the integrity record's own digest is " + digestText(record.check) + ", not " +
                             digestText(check) + " (the record or the stored name was changed)");
    // A reader follows the lane flag in either form (a record rewritten in
    // the first form keeps it).
    uint32_t known = record.form == 1 ? (uint32_t)(RECORD_FLAG_EXIT_STATUS | RECORD_FLAG_LANE_DIGEST)
                                      : (uint32_t)RECORD_KNOWN_FLAGS;
    uint32_t unknown = record.flags & ~known;
    if (unknown) {
        char text[16];
        snprintf(text, sizeof(text), "0x%08x", unknown);
        mismatches.push_back(std::string("the integrity record sets flag bits no reader knows: ") + text);
    }
    for (const std::string& mismatch : libraryMismatches(record, librarySize, libraryDigest))
        mismatches.push_back(mismatch);
    return mismatches;
}
