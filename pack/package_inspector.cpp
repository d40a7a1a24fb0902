// Package inspection for qelpack. The stub trusts its package; this is
// where a package is checked before anyone ships it: regions in order,
// a stream that ends in the byte before payloadEnd, a terminated name,
// zero fill, an integrity record that matches the library and the name, a
// certificate table where signing puts it holding nothing but signatures,
// a payload that is a library the stub can hand over to, and a stub it
// knows by the digest of its code and data (stub_identity.h). The
// signature itself is not checked; that is the signing tool's and
// Windows' business.
#include "pack/package_inspector.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <set>

#include "brand/byte_order.h"
#include "brand/image_resources.h"
#include "brand/manifest.h"
#include "brand/resource_tree.h"
#include "brand/stub_branding.h"
#include "expand/bit_reader.h"
#include "expand/lzss_expander.h"
#include "host/host_files.h"
#include "pack/atomic_output.h"
#include "pack/certificate_table.h"
#include "pack/digested_output.h"
#include "pack/file_bytes.h"
#include "pack/integrity_record.h"
#include "pack/mapped_file.h"
#include "image/library_check.h"
#include "pack/package_builder.h"
#include "pack/stub_identity.h"
#include "pack/stub_settings_block.h"
#include "package/package_reading.h"
#include "package/payload_reading.h"
#include "image/pe_image.h"
#include "package/package_format.h"

const char NO_RECORD_NOTE[] = "has no integrity record (built by an older qelpack or another writer)";
const char FIRST_RECORD_NOTE[] = "has an integrity record of the first form (built by an older qelpack), which does "
                                 "not cover the stub image";

namespace {

// The record of the current form, which holds the stub image's digest.
bool recordCoversImage(const PackageInfo& info)
{
    return info.record.present && info.record.form == 2;
}

std::string number(uint64_t value)
{
    return std::to_string(value);
}

// The stream's outcome when expanded from payloadOffset.
struct StreamEnd {
    bool endMarker = false;   // false: the data ran out first
    unsigned fillBits = 0;    // the bits after the end marker in its last byte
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
    if (end.endMarker && reader->mask != 0x80)
        end.fillBits = (unsigned)reader->rack & (((unsigned)reader->mask << 1) - 1);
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

// Reads the trailer and the record with the reading the stub runs
// (readPackageTrailer), and notes, for qelpack's own messages, the file's
// size and the certificate table's entry. The stub takes a package it
// cannot read for a damaged one; qelpack says which it is. 0, or the errno
// of the failed call.
int readTrailerChecked(FILE* stream, PackageInfo* info, bool* isPackage)
{
    *isPackage = false;
    if (!streamFileSize(stream, &info->fileSize))
        return errno;
    unsigned char headers[HEADER_BLOCK_SIZE] = {};
    int failure = readAt(stream, 0, headers, HEADER_BLOCK_SIZE);
    if (failure)
        return failure;
    uint32_t offset, tableSize;
    if (readCertificateEntry(headers, &offset, &tableSize) && (offset || tableSize)) {
        info->hasCertificateTable = true;
        info->certificateOffset = offset;
        info->certificateSize = tableSize;
    }
    clearerr(stream);
    errno = 0;
    uint32_t trailerAt = 0;
    int found = readPackageTrailer(stream, &info->trailer, &info->record, &trailerAt);
    if (ferror(stream) || errno)
        return errno ? errno : EIO;   // the stub's reading takes a failed call for missing bytes
    info->trailerOffset = trailerAt;
    *isPackage = found;
    if (found && info->record.form == 2) {
        std::vector<unsigned char> digest(8);
        failure = readAt(stream, trailerAt - RECORD_SIZE + RECORD_IMAGE_DIGEST_AT, digest.data(), digest.size());
        info->record.imageDigest = (uint64_t)loadU32(digest, 0) | (uint64_t)loadU32(digest, 4) << 32;
    }
    return failure;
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
    if (info.fileSize >= (uint64_t)PACKAGE_SIZE_LIMIT)
        return "it is " + std::to_string(info.fileSize) + " bytes long, and a package is smaller than 2 GiB";
    if (!info.hasCertificateTable)
        return "its last 24 bytes do not end in the signature \"QelSetup\"";
    if (!tableEndsTheFile(info))
        return "its image has a certificate table that does not end the file, and a signed package's trailer "
               "is read only from right before its table";
    return "the 24 bytes before its certificate table, after at most " + std::to_string(SIGNING_PAD_LIMIT) +
           " zero bytes, do not end in the signature \"QelSetup\"";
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
    // No stub reads a name longer than a path buffer; the first 64 KiB of
    // one tell all there is to tell of it, whatever the file holds.
    uint64_t end = std::min<uint64_t>(trailerStart, info->trailer.nameOffset + (64u << 10));
    for (uint64_t at = info->trailer.nameOffset; at < end; at++) {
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

// The manifests Windows reads for the package's process: every language of
// the image's RT_MANIFEST 1, each distinct text once (none for a POSIX
// stub, `stub` null, or resources qelpack cannot read).
std::vector<std::string> packageManifests(const PeImage* stub, const std::vector<unsigned char>& bytes)
{
    std::vector<Resource> resources;
    std::vector<std::string> texts;
    std::string ignored;
    if (!stub || !readImageResources(bytes, stub->imageEnd, &resources, &ignored))
        return texts;
    std::set<const std::vector<unsigned char>*> seen;
    for (const Resource& resource : resources)
        if (resource.type.name.empty() && resource.type.id == RESOURCE_TYPE_MANIFEST && resource.name.name.empty() &&
            resource.name.id == MANIFEST_ID && seen.insert(resource.data.get()).second)
            texts.push_back(std::string(resource.data->begin(), resource.data->end()));
    return texts;
}

// True when the package's image (`stub`, null for a POSIX stub) carries a
// manifest that sets the ANSI code page to UTF-8 (qelpack build
// --code-page utf-8), in every language it has.
bool declaresUtf8(const PeImage* stub, const std::vector<unsigned char>& bytes)
{
    std::vector<std::string> manifests = packageManifests(stub, bytes);
    for (const std::string& text : manifests)
        if (!declaresUtf8CodePage(text))
            return false;
    return !manifests.empty();
}

// A code-page declaration in the package's manifest that Windows does not
// read as it is written.
void checkManifestCodePage(const PeImage* stub, const std::vector<unsigned char>& bytes,
                           std::vector<std::string>* findings)
{
    for (const std::string& text : packageManifests(stub, bytes)) {
        std::string problem = codePageProblem(text);
        if (!problem.empty())
            findings->push_back("the package's manifest declares its code page where or as Windows does not read"
                                " it: " + problem);
    }
}

void checkName(const PackageInfo& info, const PeImage* stub, const std::vector<unsigned char>& bytes,
               std::vector<std::string>* findings)
{
    if (!info.hasName || info.trailer.nameOffset >= info.trailerOffset)
        return;
    if (!info.nameTerminated) {
        findings->push_back("the name string has no terminating zero before the trailer");
        return;
    }
    std::string problem = checkStoredName(info.name, declaresUtf8(stub, bytes));
    if (!problem.empty())
        findings->push_back("the stored name cannot be used: " + problem);
}

// Where the zero fill starts: behind the name string, or behind the stream.
uint64_t fillStart(const PackageInfo& info)
{
    return info.hasName ? info.trailer.nameOffset + info.name.size() + 1 : info.trailer.payloadEnd;
}

// The record is the fill's last RECORD_SIZE bytes; what the fill must hold
// as zeros ends where it starts.
uint64_t fillEnd(const PackageInfo& info)
{
    if (!info.record.present)
        return info.trailerOffset;
    return info.trailerOffset - (info.record.form == 1 ? FIRST_RECORD_SIZE : RECORD_SIZE);
}

void checkFill(const PackageInfo& info, const std::vector<unsigned char>& bytes,
               std::vector<std::string>* findings)
{
    if (info.hasName && !info.nameTerminated)
        return;
    uint64_t start = fillStart(info);
    if (info.record.present && start > fillEnd(info) && start <= info.trailerOffset) {
        findings->push_back("the integrity record at offset " + number(fillEnd(info)) + " overlaps the " +
                            (info.hasName ? "name string" : "compressed stream") + ", which ends at " +
                            number(start));
        return;
    }
    for (uint64_t at = start; at < fillEnd(info); at++) {
        if (bytes[at]) {
            findings->push_back("the zero fill holds a non-zero byte at offset " + number(at));
            return;
        }
    }
}

// The payload expanded into a temporary file and mapped for the checks,
// which read its headers and tables: the library is never copied into
// memory, however far beyond the package's size it expands.
struct ExpandedLibrary {
    FILE* file = nullptr;
    MappedFile mapped;
};

void releaseLibrary(ExpandedLibrary* library)
{
    unmapFile(&library->mapped);
    if (library->file)
        fclose(library->file);
    library->file = nullptr;
}

// A package without a record is sound (the stub reads it as it always
// did); one with a record must match it: its own digest over the name and
// the record, the library's size and digest, the stub image's digest, and
// no flag no reader knows. 0, or the errno of a failed read of the
// library's temporary file.
int checkRecord(const PackageInfo& info, const ExpandedLibrary& library, const std::vector<unsigned char>* image,
                std::vector<std::string>* findings, std::vector<std::string>* notes)
{
    if (!info.record.present) {
        notes->push_back(NO_RECORD_NOTE);
        return 0;
    }
    uint64_t digest = 0;
    int failure = library.file ? recordDigestOfStream(library.file, info.record.flags, &digest) : 0;
    if (failure)
        return failure;
    bool nameKnown = info.hasName && info.nameTerminated;
    for (const std::string& mismatch : recordMismatches(info.record, library.mapped.view.size(), digest,
                                                        nameKnown ? &info.name : nullptr))
        findings->push_back(mismatch);
    if (info.record.form == 1) {
        notes->push_back(FIRST_RECORD_NOTE);
        return 0;
    }
    if (!image)
        return 0;   // the image is not in memory: not checked, and said so
    const std::vector<unsigned char>& bytes = *image;
    uint64_t imageEnd = std::min<uint64_t>(info.trailer.payloadOffset, bytes.size());
    uint64_t imageDigest = imageDigestOf(bytes.data(), (size_t)imageEnd);
    if (imageDigest != info.record.imageDigest)
        findings->push_back("the stub image (the " + number(imageEnd) + " bytes before the payload) has the digest " +
                            digestText(imageDigest) + ", not the record's " + digestText(info.record.imageDigest) +
                            ": the stub was changed after the package was built");
    return 0;
}

// The stub's settings block: a package built by this qelpack has one in
// its image, whose flags agree with the record. The block tells a stub of
// ours from any other program, and says that a record must be there, so
// that a damaged marker never passes for a package without one.
void checkStubSettings(const PackageInfo& info, const std::vector<unsigned char>& bytes,
                       std::vector<std::string>* findings, std::vector<std::string>* notes)
{
    size_t at;
    bool current = recordCoversImage(info);
    if (!findStubSettings(bytes, std::min<uint64_t>(info.trailer.payloadOffset, bytes.size()), &at)) {
        if (current)
            findings->push_back("the image before the payload is no QelSetup stub of this qelpack: it has no "
                                "settings block (marker \"QelStub:\"), or more than one");
        else
            notes->push_back("its stub has no settings block (built by an older qelpack or another writer)");
        return;
    }
    uint32_t flags = readStubSettings(bytes, at);
    if (flags & ~(uint32_t)STUB_KNOWN_FLAGS)
        findings->push_back("the stub's settings set flag bits no stub knows: " + number(flags));
    if ((flags & STUB_FLAG_RECORD) && !current)
        findings->push_back("the stub's settings say the package carries an integrity record, and no record "
                            "stands before the trailer (its marker was changed?): the stub takes the package for "
                            "a damaged one");
    if (current && ((flags & STUB_FLAG_EXIT_STATUS) != 0) != ((info.record.flags & RECORD_FLAG_EXIT_STATUS) != 0))
        findings->push_back("the stub's settings and the integrity record disagree on the exit status");
    if (info.record.present && payloadForm(&info.record) == PAYLOAD_LZMA_BRANCHES && !(flags & STUB_FLAG_READS_BRANCHES))
        findings->push_back("the payload is LZMA with branches apart, which this stub does not read: it takes the "
                            "package for a damaged one");
}

// The stub is known when its identity (stub_identity.h) is one of `known`:
// then what it does is known, whatever record the package carries. Any
// other program, or a stub changed in its code, cannot be vouched for; the
// integrity record, when it has the image's digest, says only that the
// image is the one the package was built with.
void checkStubIdentity(const PackageInfo& info, const std::vector<unsigned char>& bytes,
                       const std::vector<KnownStub>& known, Verification* verification)
{
    size_t imageEnd = (size_t)std::min<uint64_t>(info.trailer.payloadOffset, bytes.size());
    verification->hasStub = true;
    verification->stubIdentity = stubIdentityOf(ByteView(bytes.data(), imageEnd));
    const KnownStub* stub = identifyStub(known, verification->stubIdentity);
    if (!stub) {
        verification->unvouched.push_back(
            "its stub is no QelSetup stub of this qelpack or of an earlier release (the digest of its code and "
            "data is " + digestText(verification->stubIdentity) + "): what it does when the package runs is not known");
        return;
    }
    verification->stub = *stub;
    verification->checked.push_back("the stub, known by the digest of its code and data as " + describeStub(*stub));
    if (!recordCoversImage(info) || !stub->release.empty())
        verification->notes.push_back("its stub is " + describeStub(*stub) +
                                      ", known by the digest of its code and data");
}

// The end of the last "QelSetup" that ends at or before `limit`, or 0.
uint64_t lastSignatureEnd(const std::vector<unsigned char>& bytes, uint64_t limit)
{
    for (uint64_t end = limit; end >= TRAILER_SIZE; end--)
        if (memcmp(&bytes[end - SIGNATURE_SIZE], PACKAGE_SIGNATURE, SIGNATURE_SIZE) == 0)
            return end;
    return 0;
}

// Where the trailer should stand, for a signed file that is no package:
// what stands between the last "QelSetup" and the table instead.
void checkTrailerBeforeTable(const std::string& table, uint64_t offset, const std::vector<unsigned char>& bytes,
                             std::vector<std::string>* findings)
{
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

// A signing tool appends the certificate table on an 8-byte boundary behind
// the trailer, after at most seven zero bytes, and nothing may follow the
// table; the table holds signature entries and nothing else. `isPackage`
// tells whether the stub finds the trailer.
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
    for (const std::string& finding : certificateTableFindings(bytes, offset, info.certificateSize))
        findings->push_back(finding);
    if (end < info.fileSize) {
        uint64_t after = info.fileSize - end;
        findings->push_back(table + " ends " + number(after) + (after == 1 ? " byte" : " bytes") +
                            " before the end of the file; nothing may follow it");
        uint64_t hidden = findPackageSignature(bytes, end, info.fileSize);
        if (hidden < info.fileSize)
            findings->push_back("a package's trailer signature \"QelSetup\" stands at offset " + number(hidden) +
                                ", after the certificate table; no reader takes a trailer from there");
        return;
    }
    if (offset % CERTIFICATE_ALIGNMENT)
        findings->push_back(table + " does not start on a multiple of " + number(CERTIFICATE_ALIGNMENT));
    if (!isPackage && offset <= bytes.size())
        checkTrailerBeforeTable(table, offset, bytes, findings);
}

// Expands the payload into `library`. A failed read is reported in the
// result, as expandFrom does.
StreamEnd expandToBytes(FILE* package, uint32_t offset, ExpandedLibrary* library, bool* expanded)
{
    *expanded = false;
    library->file = openScratchFile();
    if (!library->file)
        return StreamEnd();
    StreamEnd end = expandFrom(package, offset, library->file);
    *expanded = !ferror(library->file) && mapStream(library->file, &library->mapped);
    return end;
}

// An LZSS stream must end in the byte before payloadEnd, with zero fill
// bits. 0, or the errno of a failed seek or read.
int checkLzssStream(FILE* stream, const PackageInfo& info, ExpandedLibrary* library,
                    std::vector<std::string>* findings)
{
    const PackageTrailer& trailer = info.trailer;
    bool expanded;
    StreamEnd end = expandToBytes(stream, trailer.payloadOffset, library, &expanded);
    if (end.readError)
        return end.readError;
    if (!expanded) {
        findings->push_back("cannot create a temporary file to expand the payload into");
        return 0;
    }
    if (!end.endMarker)
        findings->push_back("the compressed stream has no end marker before the end of the file");
    else if (end.nextByte != trailer.payloadEnd)
        findings->push_back("the compressed stream's end marker ends in the byte at " + number(end.nextByte - 1) +
                            ", not in the byte before payloadEnd " + number(trailer.payloadEnd));
    if (end.fillBits)
        findings->push_back("the bits after the compressed stream's end marker, in its last byte, are not all zero");
    return 0;
}

// The payload read as the stub reads it (payload_reading.h) into `output`.
// 0, or the errno of a failed seek or read of the package; *outcome and
// *nextByte (just past the last payload byte read) tell the rest.
int readPayload(FILE* stream, const PackageInfo& info, FILE* output, PayloadOutcome* outcome, uint64_t* nextByte)
{
    clearerr(stream);
    errno = 0;
    *outcome = expandPayload(stream, &info.trailer, &info.record, (uint32_t)info.trailerOffset, output);
    if (*outcome == PAYLOAD_UNREADABLE)
        return errno ? errno : EIO;
    long next = ftell(stream);
    *nextByte = next < 0 ? 0 : (uint64_t)next;
    return 0;
}

// An LZMA or stored payload must give exactly the library the record
// describes and end right before payloadEnd. 0, or the errno of a failed
// seek or read.
int checkOtherPayload(FILE* stream, const PackageInfo& info, uint32_t form, ExpandedLibrary* library,
                      std::vector<std::string>* findings)
{
    library->file = openScratchFile();
    if (!library->file) {
        findings->push_back("cannot create a temporary file to expand the payload into");
        return 0;
    }
    PayloadOutcome outcome;
    uint64_t nextByte = 0;
    int failure = readPayload(stream, info, library->file, &outcome, &nextByte);
    bool expanded = fflush(library->file) == 0 && !ferror(library->file) && mapStream(library->file, &library->mapped);
    if (failure)
        return failure;
    std::string what = form == PAYLOAD_LZMA            ? "the LZMA stream"
                       : form == PAYLOAD_LZMA_BRANCHES ? "the LZMA payload with branches apart"
                                                       : "the stored library";
    if (outcome == PAYLOAD_NO_MEMORY || !expanded)
        findings->push_back("cannot expand the payload: out of memory or no temporary file");
    else if (outcome == PAYLOAD_DAMAGED)
        findings->push_back(what + " is damaged: it does not give the " + number(info.record.librarySize) +
                            " bytes the integrity record states, within the package's regions");
    else if (nextByte != info.trailer.payloadEnd)
        findings->push_back(what + " ends at offset " + number(nextByte) + ", not at payloadEnd " +
                            number(info.trailer.payloadEnd));
    return 0;
}

// Expands the payload into `library` and checks the stream and what it
// expands to. 0, or the errno of a failed seek or read of the package.
int checkStream(FILE* stream, const PackageInfo& info, const StubTarget& stub, ExpandedLibrary* library,
                std::vector<std::string>* findings)
{
    if (info.trailer.payloadOffset >= info.trailerOffset)
        return 0;   // reported with the regions
    uint32_t form = payloadForm(&info.record);
    if (form >= PAYLOAD_FORM_COUNT) {
        findings->push_back("the integrity record names a payload form no reader knows (" + number(form) + ")");
        return 0;
    }
    int failure = form == PAYLOAD_LZSS ? checkLzssStream(stream, info, library, findings)
                                       : checkOtherPayload(stream, info, form, library, findings);
    if (failure)
        return failure;
    for (const std::string& finding : checkLibrary(library->mapped.view, stub, "the payload"))
        findings->push_back(finding);
    return 0;
}

// Why the reading the stub runs (package_reading.h) refuses the package,
// told from what qelpack read of it for its messages.
std::string whyRefused(const PackageInfo& info, uint32_t stubFlags)
{
    if (info.hasName && info.trailer.nameOffset >= info.trailerOffset)
        return "its nameOffset " + number(info.trailer.nameOffset) + " is not before the trailer at " +
               number(info.trailerOffset);
    if (info.hasName && info.name.size() >= PATH_BUFFER_SIZE)
        return "its stored name is longer than the " + number(PATH_BUFFER_SIZE - 1) + " bytes a stub reads";
    if (info.hasName && !info.nameTerminated)
        return "its stored name runs into the trailer at " + number(info.trailerOffset) +
               " without its terminating zero";
    if (!info.record.present && (stubFlags & STUB_FLAG_RECORD))
        return "its stub expects an integrity record and none stands before the trailer";
    if (info.record.present)
        return "the integrity record's own digest does not hold";
    return "the stub cannot read it";
}

// Reads the package up to its payload as the stub does, into `copy`: the
// same code, with the stub's settings taken from the one settings block
// its image holds (a stub reads its own). "" when the stub would go on to
// the payload, the reason it would not otherwise, or, with *failure set,
// nothing when a seek or read fails.
std::string readAsTheStub(FILE* stream, const PackageInfo& info, PackageCopy* copy, int* failure)
{
    *failure = 0;
    clearerr(stream);
    errno = 0;
    int read = readPackage(stream, copy);
    if (ferror(stream) || errno) {
        *failure = errno ? errno : EIO;
        return "";
    }
    uint32_t stubFlags = 0;
    uint64_t imageEnd = std::min<uint64_t>(copy->trailer.payloadOffset, copy->trailerAt);
    int blocks = read ? scanStubSettings(stream, imageEnd, &stubFlags) : 0;
    if (blocks < 0) {
        *failure = errno ? errno : EIO;
        return "";
    }
    if (blocks > 1)
        return "its stub image holds more than one settings block (marker \"QelStub:\"), so what the stub "
               "expects of the package cannot be told";
    if (!read || !recordHolds(copy, stubFlags))
        return whyRefused(info, stubFlags);
    return "";
}

// The most of a file verify reads into memory: 64 MiB for a stub image, its
// name, fill and signature, and twice the library, which no payload form
// makes larger than that. The library's size is the record's; without a
// record it is taken as eight times the payload's, the most an LZSS stream
// expands to (a 17-bit copy token gives 17 bytes).
uint64_t readableSize(const PackageInfo& info, bool isPackage)
{
    const uint64_t room = 64ull << 20;
    if (!isPackage)
        return room;
    uint64_t payload = info.trailer.payloadEnd > info.trailer.payloadOffset
                           ? info.trailer.payloadEnd - info.trailer.payloadOffset : 0;
    uint64_t library = info.record.present ? info.record.librarySize : 8 * payload;
    return room + 2 * library;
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

Verdict verdictOf(const Verification& verification)
{
    if (!verification.findings.empty())
        return VERDICT_DAMAGED;
    return verification.unvouched.empty() ? VERDICT_SOUND : VERDICT_UNVOUCHED;
}

bool verifyPackage(const std::string& path, const std::vector<KnownStub>& known, Verification* verification,
                   std::string* error)
{
    *verification = Verification();
    std::vector<std::string>* findings = &verification->findings;
    std::vector<std::string>* notes = &verification->notes;
    std::vector<std::string>* checked = &verification->checked;
    PackageInfo info;
    FILE* stream;
    bool isPackage;
    if (!openPackage(path, &stream, &info, &isPackage, error))
        return false;
    std::vector<unsigned char> bytes;
    uint64_t limit = readableSize(info, isPackage);
    if (info.fileSize > limit) {
        findings->push_back("the file is " + number(info.fileSize) + " bytes, more than a stub, " +
                            (isPackage ? "its library" : "a library") + " and a signature take (at most " +
                            number(limit) + " here); its image, fill and certificate table were not checked");
        if (!isPackage)
            return true;
    } else if (!readFileBytes(path, &bytes, error)) {
        if (stream)
            fclose(stream);
        return false;
    }
    if (!isPackage) {
        findings->push_back("not a package: " + whyNotAPackage(info));
        checkCertificateTable(info, false, bytes, findings);
        return true;
    }
    int failure = readName(stream, &info);
    PackageCopy copy;
    std::string refusal = failure ? "" : readAsTheStub(stream, info, &copy, &failure);
    if (failure) {
        fclose(stream);
        *error = readFailure(path, failure);
        return false;
    }
    if (!refusal.empty())
        findings->push_back("the stub refuses the package: " + refusal);
    PeImage image;
    std::string ignored;
    const PeImage* stub = parsePeImage(bytes, &image, &ignored) ? &image : nullptr;
    bool whole = info.fileSize <= limit;   // the file's bytes are in memory
    checkRegions(info, stub, findings);
    if (whole)
        checkCertificateTable(info, true, bytes, findings);
    checkName(info, stub, bytes, findings);
    checkManifestCodePage(stub, bytes, findings);
    if (whole)
        checkFill(info, bytes, findings);
    checked->push_back("the trailer and the regions it gives");
    if (info.hasCertificateTable && whole)
        checked->push_back("the certificate table");
    if (info.hasName)
        checked->push_back("the stored name");
    if (whole)
        checked->push_back("the fill");
    ExpandedLibrary library;
    failure = checkStream(stream, info, stubTargetOf(stub, bytes), &library, findings);
    fclose(stream);
    if (!failure)
        failure = checkRecord(info, library, whole ? &bytes : nullptr, findings, notes);
    releaseLibrary(&library);
    if (failure) {
        *verification = Verification();
        *error = readFailure(path, failure);
        return false;
    }
    checked->push_back("the payload and the library it expands to");
    if (info.record.present)
        checked->push_back("the integrity record against the library" +
                           std::string(info.hasName ? " and the stored name" : ""));
    if (!whole)
        return true;
    if (recordCoversImage(info))
        checked->push_back("the stub image against the integrity record");
    checkStubSettings(info, bytes, findings, notes);
    checkStubIdentity(info, bytes, known, verification);
    return true;
}

// The output written, of `size` bytes with the record's digest `digest`
// (taken as it was written), checked against the package's record. false
// with the reason the output must not be committed.
bool outputMatchesRecord(const std::string& path, const PackageInfo& info, uint64_t size, uint64_t digest,
                         std::string* error)
{
    if (!info.record.present)
        return true;
    std::vector<std::string> mismatches = libraryMismatches(info.record, size, digest);
    if (!mismatches.empty())
        *error = path + ": the package is damaged: " + mismatches[0] + "; nothing was written";
    return mismatches.empty();
}

bool extractPackage(const std::string& path, const std::string& outputPath, uint64_t* bytesWritten,
                    std::string* error)
{
    if (sameFile(outputPath, path)) {
        *error = "cannot write " + outputPath + ": it is the same file as the package " + path +
                 ", which the library would replace; give -o another file, such as setup.dll";
        return false;
    }
    PackageInfo info;
    FILE* stream;
    bool isPackage;
    if (!openPackage(path, &stream, &info, &isPackage, error))
        return false;
    if (!isPackage) {
        *error = notAPackage(path, info);
        return false;
    }
    int failure = readName(stream, &info);
    PackageCopy copy;
    std::string refusal = failure ? "" : readAsTheStub(stream, info, &copy, &failure);
    if (failure || !refusal.empty()) {
        fclose(stream);
        *error = failure ? readFailure(path, failure) : path + ": the package is damaged: " + refusal +
                                                            "; nothing was written";
        return false;
    }
    AtomicOutput output;
    if (!openAtomicOutput(&output, outputPath, 0644, DIGESTED_OUTPUT, error, info.record.flags)) {
        fclose(stream);
        return false;
    }
    PayloadOutcome outcome;
    uint64_t nextByte;
    failure = readPayload(stream, info, output.stream, &outcome, &nextByte);
    fclose(stream);
    if (failure || outcome != PAYLOAD_EXPANDED) {
        *error = failure ? readFailure(path, failure)
                 : outcome == PAYLOAD_NO_MEMORY
                     ? path + ": out of memory: decoding its LZMA payload takes the library's " +
                           number(copy.record.librarySize) + " bytes in memory at once; nothing was written"
                     : path + ": the package is damaged: its payload cannot be read whole from within its "
                              "regions; nothing was written";
        abandonAtomicOutput(&output);
        return false;
    }
    // A failed write is the commit's to report, with its cause; the
    // temporary file is then removed.
    uint64_t digest;
    if (!finishDigestedOutput(output.stream, bytesWritten, &digest))
        return commitAtomicOutput(&output, error);
    if (!outputMatchesRecord(path, info, *bytesWritten, digest, error)) {
        abandonAtomicOutput(&output);
        return false;
    }
    return commitAtomicOutput(&output, error);
}
