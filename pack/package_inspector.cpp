// Package inspection for qelpack. The stub trusts its package; this is
// where a package is checked before anyone ships it: regions in order,
// a stream that ends in the byte before payloadEnd, a terminated name,
// zero fill, a certificate table where signing puts it, and a payload that
// is a library the stub can hand over to. The signature itself is not
// checked; that is the signing tool's and Windows' business.
#include "pack/package_inspector.h"

#include <errno.h>
#include <string.h>

#include "expand/bit_reader.h"
#include "expand/lzss_expander.h"
#include "host/host_files.h"
#include "pack/atomic_output.h"
#include "pack/file_bytes.h"
#include "image/library_check.h"
#include "pack/package_builder.h"
#include "image/pe_image.h"
#include "package/package_format.h"

namespace {

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// The stream's outcome when expanded from payloadOffset.
struct StreamEnd {
    bool endMarker = false;   // false: the data ran out first
    uint64_t nextByte = 0;    // offset just past the last byte the reader took
    int readError = 0;        // the errno of a failed seek or read, or 0
};

// The expander takes a failed read for the end of the data and reads on,
// so the stream's error state is what tells a failed read from a sound one.
StreamEnd expandFrom(FILE* package, uint32_t offset, FILE* output)
{
    StreamEnd end;
    if (fseek(package, (long)offset, SEEK_SET) != 0) {
        end.readError = errno;
        return end;
    }
    BitReader* reader = openBitReader(package);
    if (!reader)
        return end;
    expandStream(reader, output);
    end.endMarker = reader->rack >= 0;
    closeBitReader(reader, 0);
    if (ferror(package))
        end.readError = errno;
    end.nextByte = (uint64_t)ftell(package);
    return end;
}

// Reads `count` bytes at `offset`; bytes past the end of the file are left
// as they are. 0, or the errno of a failed seek or read.
int readAt(FILE* stream, uint64_t offset, unsigned char* bytes, size_t count)
{
    if (fseek(stream, (long)offset, SEEK_SET) != 0)
        return errno;
    if (fread(bytes, 1, count, stream) != count && ferror(stream))
        return errno;
    return 0;
}

bool tableEndsTheFile(const PackageInfo& info)
{
    return info.certificateOffset <= info.fileSize && info.certificateSize == info.fileSize - info.certificateOffset;
}

// Reads the trailer as the stub does, but with every seek and read checked:
// the stub takes a package it cannot read for a damaged one; qelpack says
// which it is. Also notes the image's certificate table. 0, or the errno of
// the failed call.
int readTrailerChecked(FILE* stream, PackageInfo* info, bool* isPackage)
{
    *isPackage = false;
    if (fseek(stream, 0, SEEK_END) != 0)
        return errno;
    long size = ftell(stream);
    if (size < 0)
        return errno;
    info->fileSize = (uint64_t)size;
    unsigned char bytes[TAIL_BLOCK_SIZE] = {};
    if (info->fileSize >= TRAILER_SIZE) {
        int failure = readAt(stream, info->fileSize - TRAILER_SIZE, bytes, TRAILER_SIZE);
        if (failure)
            return failure;
        decodeTrailer(bytes, &info->trailer);
        info->trailerOffset = info->fileSize - TRAILER_SIZE;
        *isPackage = hasPackageSignature(&info->trailer);
    }
    unsigned char headers[HEADER_BLOCK_SIZE] = {};
    int failure = readAt(stream, 0, headers, HEADER_BLOCK_SIZE);
    if (failure)
        return failure;
    uint32_t offset, tableSize;
    if (!readCertificateEntry(headers, &offset, &tableSize) || (offset == 0 && tableSize == 0))
        return 0;
    info->hasCertificateTable = true;
    info->certificateOffset = offset;
    info->certificateSize = tableSize;
    if (*isPackage || !tableEndsTheFile(*info) || offset < sizeof(bytes))
        return 0;
    memset(bytes, 0, sizeof(bytes));
    failure = readAt(stream, offset - sizeof(bytes), bytes, sizeof(bytes));
    if (failure)
        return failure;
    PackageRecord record;
    unsigned padding = decodeTrailerBefore(bytes, sizeof(bytes), &info->trailer, &record);
    info->trailerOffset = offset - padding - TRAILER_SIZE;
    *isPackage = hasPackageSignature(&info->trailer);
    return 0;
}

// Opens the package and reads its trailer. false with a reason when the
// file cannot be opened or read; otherwise *isPackage tells whether it is a
// package, and the stream stays open only when it is.
bool openPackage(const std::string& path, FILE** stream, PackageInfo* info, bool* isPackage, std::string* error)
{
    *stream = openFile(path, "rb");
    if (!*stream) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    int failure = readTrailerChecked(*stream, info, isPackage);
    if (failure)
        *error = readFailure(path, failure);
    if (failure || !*isPackage) {
        fclose(*stream);
        *stream = nullptr;
    }
    return !failure;
}

// Why the stub would not take the file for a package.
std::string whyNotAPackage(const PackageInfo& info)
{
    std::string why = "its last 24 bytes do not end in the signature \"QelSetup\"";
    if (info.hasCertificateTable)
        why += ", nor do the 24 before a certificate table that ends the file, after at most " +
               std::to_string(SIGNING_PAD_LIMIT) + " zero bytes";
    return why;
}

std::string notAPackage(const std::string& path, const PackageInfo& info)
{
    return path + ": not a package (" + whyNotAPackage(info) + ")";
}

// Reads the name string from nameOffset up to the trailer. 0, or the errno
// of a failed seek or read.
int readName(FILE* stream, PackageInfo* info)
{
    info->hasName = info->trailer.nameOffset != 0;
    if (!info->hasName)
        return 0;
    uint64_t trailerStart = info->trailerOffset;
    if (info->trailer.nameOffset >= trailerStart)
        return 0;
    if (fseek(stream, (long)info->trailer.nameOffset, SEEK_SET) != 0)
        return errno;
    for (uint64_t at = info->trailer.nameOffset; at < trailerStart; at++) {
        int value = getc(stream);
        if (value < 0 && ferror(stream))
            return errno;
        if (value <= 0) {
            info->nameTerminated = value == 0;
            return 0;
        }
        info->name += (char)value;
    }
    return 0;
}

// `stub` is the package's own PE image, or null for a POSIX (ELF) stub.
void checkRegions(const PackageInfo& info, const PeImage* stub, std::vector<std::string>* findings)
{
    const PackageTrailer& trailer = info.trailer;
    uint64_t trailerStart = info.trailerOffset;
    if (info.fileSize >= (uint64_t)PACKAGE_SIZE_LIMIT)
        findings->push_back("the package is 2 GiB or larger; the stub's seeks cannot reach its end");
    if (stub && trailer.payloadOffset < stub->imageEnd)
        findings->push_back("payloadOffset " + number(trailer.payloadOffset) +
                            " lies inside the stub image, which ends at " + number(stub->imageEnd));
    if (trailer.payloadOffset >= trailerStart)
        findings->push_back("payloadOffset " + number(trailer.payloadOffset) + " is not before the trailer at " +
                            number(trailerStart));
    if (trailer.payloadEnd <= trailer.payloadOffset || trailer.payloadEnd > trailerStart)
        findings->push_back("payloadEnd " + number(trailer.payloadEnd) + " is not between payloadOffset " +
                            number(trailer.payloadOffset) + " and the trailer at " + number(trailerStart));
    if (trailer.nameOffset && (trailer.nameOffset < trailer.payloadEnd || trailer.nameOffset >= trailerStart))
        findings->push_back("nameOffset " + number(trailer.nameOffset) + " is not between payloadEnd " +
                            number(trailer.payloadEnd) + " and the trailer at " + number(trailerStart));
    if (trailer.reserved)
        findings->push_back("the reserved field holds " + number(trailer.reserved) + ", not 0");
}

void checkName(const PackageInfo& info, std::vector<std::string>* findings)
{
    if (!info.hasName || info.trailer.nameOffset >= info.trailerOffset)
        return;
    if (!info.nameTerminated) {
        findings->push_back("the name string has no terminating zero before the trailer");
        return;
    }
    // The package's code page is read from no declaration yet: ASCII only.
    std::string problem = checkStoredName(info.name, false);
    if (!problem.empty())
        findings->push_back("the stored name cannot be used: " + problem);
}

void checkFill(const PackageInfo& info, const std::vector<unsigned char>& bytes,
               std::vector<std::string>* findings)
{
    uint64_t trailerStart = info.trailerOffset;
    uint64_t fillStart = info.hasName ? info.trailer.nameOffset + info.name.size() + 1 : info.trailer.payloadEnd;
    if (info.hasName && !info.nameTerminated)
        return;
    for (uint64_t at = fillStart; at < trailerStart; at++) {
        if (bytes[at]) {
            findings->push_back("the zero fill holds a non-zero byte at offset " + number(at));
            return;
        }
    }
}

// The end of the last "QelSetup" that ends at or before `limit`, or 0.
uint64_t lastSignatureEnd(const std::vector<unsigned char>& bytes, uint64_t limit)
{
    for (uint64_t end = limit; end >= TRAILER_SIZE; end--)
        if (memcmp(&bytes[end - SIGNATURE_SIZE], PACKAGE_SIGNATURE, SIGNATURE_SIZE) == 0)
            return end;
    return 0;
}

// A signing tool appends the certificate table on an 8-byte boundary behind
// the trailer, after at most seven zero bytes, and nothing may follow the
// table. `isPackage` tells whether the stub finds the trailer.
void checkCertificateTable(const PackageInfo& info, bool isPackage, const std::vector<unsigned char>& bytes,
                           std::vector<std::string>* findings)
{
    if (!info.hasCertificateTable)
        return;
    uint64_t offset = info.certificateOffset;
    uint64_t end = offset + info.certificateSize;
    std::string table = "the certificate table (offset " + number(offset) + ", " + number(info.certificateSize) +
                        " bytes)";
    if (end > info.fileSize) {
        findings->push_back(table + " reaches past the end of the file at " + number(info.fileSize));
        return;
    }
    if (end < info.fileSize) {
        uint64_t after = info.fileSize - end;
        findings->push_back(table + " ends " + number(after) + (after == 1 ? " byte" : " bytes") +
                            " before the end of the file; nothing may follow it");
        return;
    }
    if (offset % CERTIFICATE_ALIGNMENT)
        findings->push_back(table + " does not start on a multiple of " + number(CERTIFICATE_ALIGNMENT));
    if (isPackage || offset > bytes.size())
        return;
    uint64_t trailerEnd = lastSignatureEnd(bytes, offset);
    if (!trailerEnd) {
        findings->push_back("no trailer stands before " + table);
        return;
    }
    if (offset - trailerEnd > SIGNING_PAD_LIMIT) {
        findings->push_back(number(offset - trailerEnd) + " bytes stand between the trailer and " + table +
                            "; at most " + number(SIGNING_PAD_LIMIT) + " zero bytes may");
        return;
    }
    for (uint64_t at = trailerEnd; at < offset; at++) {
        if (bytes[at]) {
            findings->push_back("the padding between the trailer and " + table + " holds a non-zero byte at offset " +
                                number(at));
            return;
        }
    }
}

// 0, or the errno of a failed seek or read of the package.
int checkStream(FILE* stream, const PackageInfo& info, const StubTarget& stub, std::vector<std::string>* findings)
{
    const PackageTrailer& trailer = info.trailer;
    if (trailer.payloadOffset >= info.fileSize)
        return 0;   // reported with the regions
    FILE* library = openScratchFile();
    if (!library) {
        findings->push_back("cannot create a temporary file to expand the payload into");
        return 0;
    }
    StreamEnd end = expandFrom(stream, trailer.payloadOffset, library);
    if (end.readError) {
        fclose(library);
        return end.readError;
    }
    if (!end.endMarker)
        findings->push_back("the compressed stream has no end marker before the end of the file");
    else if (end.nextByte != trailer.payloadEnd)
        findings->push_back("the compressed stream's end marker ends in the byte at " + number(end.nextByte - 1) +
                            ", not in the byte before payloadEnd " + number(trailer.payloadEnd));
    std::vector<unsigned char> expanded;
    fflush(library);
    rewind(library);
    readStreamBytes(library, &expanded);
    fclose(library);

    for (const std::string& finding : checkLibrary(expanded, stub, "the payload"))
        findings->push_back(finding);
    return 0;
}

} // namespace

bool inspectPackage(const std::string& path, PackageInfo* info, std::string* error)
{
    FILE* stream;
    bool isPackage;
    if (!openPackage(path, &stream, info, &isPackage, error))
        return false;
    if (!isPackage) {
        *error = notAPackage(path, *info);
        return false;
    }
    int failure = readName(stream, info);
    fclose(stream);
    if (failure)
        *error = readFailure(path, failure);
    return !failure;
}

bool verifyPackage(const std::string& path, std::vector<std::string>* findings, std::string* error)
{
    findings->clear();
    std::vector<unsigned char> bytes;
    if (!readFileBytes(path, &bytes, error))
        return false;
    PackageInfo info;
    FILE* stream;
    bool isPackage;
    if (!openPackage(path, &stream, &info, &isPackage, error))
        return false;
    if (!isPackage) {
        findings->push_back("not a package: " + whyNotAPackage(info));
        checkCertificateTable(info, false, bytes, findings);
        return true;
    }
    int failure = readName(stream, &info);
    if (failure) {
        fclose(stream);
        *error = readFailure(path, failure);
        return false;
    }
    PeImage image;
    std::string ignored;
    const PeImage* stub = parsePeImage(bytes, &image, &ignored) ? &image : nullptr;
    checkRegions(info, stub, findings);
    checkCertificateTable(info, true, bytes, findings);
    checkName(info, findings);
    checkFill(info, bytes, findings);
    failure = checkStream(stream, info, stubTargetOf(stub, bytes), findings);
    fclose(stream);
    if (failure) {
        findings->clear();
        *error = readFailure(path, failure);
        return false;
    }
    return true;
}

bool extractPackage(const std::string& path, const std::string& outputPath, uint64_t* bytesWritten,
                    std::string* error)
{
    PackageInfo info;
    FILE* stream;
    bool isPackage;
    if (!openPackage(path, &stream, &info, &isPackage, error))
        return false;
    if (!isPackage) {
        *error = notAPackage(path, info);
        return false;
    }
    AtomicOutput output;
    if (!openAtomicOutput(&output, outputPath, 0644, error)) {
        fclose(stream);
        return false;
    }
    StreamEnd end = expandFrom(stream, info.trailer.payloadOffset, output.stream);
    fclose(stream);
    if (end.readError) {
        *error = readFailure(path, end.readError);
        abandonAtomicOutput(&output);
        return false;
    }
    fflush(output.stream);
    *bytesWritten = (uint64_t)ftell(output.stream);
    return commitAtomicOutput(&output, error);
}
