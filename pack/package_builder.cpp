// The package builder. It refuses what the stub could not use or what
// appending would break, and writes nothing in place until all is done.
#include "pack/package_builder.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "host/host_files.h"
#include "pack/atomic_output.h"
#include "pack/failure_text.h"
#include "pack/file_bytes.h"
#include "pack/integrity_record.h"
#include "image/library_check.h"
#include "image/elf_image.h"
#include "image/pe_image.h"
#include "pack/stored_name.h"
#include "pack/stub_locator.h"
#include "pack/stub_settings_block.h"
#include "image/printable_text.h"
#include "package/package_format.h"

// The fill makes the package a multiple of eight bytes long, so that a
// signing tool appends its certificate table right behind the trailer,
// with no padding of its own in between. The stub does not need it. The
// integrity record is the fill's last RECORD_SIZE bytes.
enum { FILL_ALIGNMENT = CERTIFICATE_ALIGNMENT };

static bool endsWithSignature(const std::vector<unsigned char>& bytes)
{
    return bytes.size() >= SIGNATURE_SIZE &&
           memcmp(&bytes[bytes.size() - SIGNATURE_SIZE], PACKAGE_SIGNATURE, SIGNATURE_SIZE) == 0;
}

// Bytes that qelpack's own image holds and no stub does: qelpack holds the
// settings block's marker among its data too, where it may pass for a
// stub's block. Searched for as they stand here, they stand so in qelpack.
extern const char QELPACK_OWN_MARK[];
const char QELPACK_OWN_MARK[] = "qelpack itself, which packs stubs and is none";

std::string notAStub(const std::vector<unsigned char>& stub)
{
    const char* mark = QELPACK_OWN_MARK;
    if (std::search(stub.begin(), stub.end(), mark, mark + strlen(mark)) != stub.end())
        return "it is qelpack itself, not a QelSetup stub";
    size_t at;
    if (findStubSettings(stub, stub.size(), &at))
        return "";
    const char* kind = looksLikePeImage(stub)   ? "a Windows program or DLL"
                       : looksLikeElfImage(stub) ? "an ELF program or library"
                                                 : "no program at all (neither a PE nor an ELF image)";
    return std::string("it is not a QelSetup stub but ") + kind +
           " (it lacks the settings block every stub of this qelpack holds)";
}

std::string checkStub(const std::vector<unsigned char>& stub)
{
    if (endsWithSignature(stub))
        return "the stub is already a package";
    if (stub.size() >= (uint64_t)PACKAGE_SIZE_LIMIT)
        return "the stub is 2 GiB or larger";
    std::string foreign = notAStub(stub);
    if (!foreign.empty())
        return foreign;
    if (!looksLikePeImage(stub))
        return "";   // a POSIX stub: an ELF file carries appended data as it is
    PeImage image;
    std::string error;
    if (!parsePeImage(stub, &image, &error))
        return "the stub's PE headers are damaged: " + error;
    const PeDirectory& certificates = image.directories[PE_DIRECTORY_CERTIFICATE];
    if (certificates.address || certificates.size)
        return "the stub has a certificate table, which appended data would invalidate";
    if (image.checksum)
        return "the stub's header checksum is not 0; appended data would make it false";
    return "";
}

static bool readLibrary(const std::string& path, EncoderInput* input, std::string* error)
{
    FILE* stream = openFile(path, "rb");
    if (!stream) {
        *error = fileFailureText("open", path, FILE_FOR_READING, lastFileFailure());
        return false;
    }
    struct stat status;
    if (fstat(fileno(stream), &status) != 0) {
        *error = readFailure(path, errno);
        fclose(stream);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        fclose(stream);
        *error = path + " is not a regular file";
        return false;
    }
    if ((uint64_t)status.st_size >= (uint64_t)PACKAGE_SIZE_LIMIT) {
        fclose(stream);
        *error = path + " is 2 GiB or larger";
        return false;
    }
    size_t size = (size_t)status.st_size;
    if (!openEncoderInput(input, size)) {
        fclose(stream);
        *error = "out of memory";
        return false;
    }
    bool complete = fread(encoderInputBytes(input), 1, size, stream) == size;
    int cause = ferror(stream) ? errno : 0;
    fclose(stream);
    if (!complete) {
        closeEncoderInput(input);
        *error = cause ? readFailure(path, cause) : "cannot read " + path + ": the file ended early";
    }
    return complete;
}

// Writes the stub and every region after it; the trailer's fields follow
// from where each region ended up, and the record from the library, the
// name and the stub as written.
static bool writeRegions(FILE* out, const std::vector<unsigned char>& stub, const EncoderInput& library,
                         const PayloadEncoding& payload, const BuildOptions& options, BuildReport* report,
                         std::string* error)
{
    fwrite(stub.data(), 1, stub.size(), out);
    PackageTrailer& trailer = report->trailer;
    trailer.payloadOffset = (uint32_t)stub.size();
    fwrite(payload.bytes.data(), 1, payload.bytes.size(), out);
    uint64_t position = stub.size() + payload.bytes.size();
    trailer.payloadEnd = (uint32_t)position;
    trailer.reserved = 0;
    trailer.nameOffset = 0;
    if (options.hasName) {
        trailer.nameOffset = (uint32_t)position;
        fwrite(options.name.c_str(), 1, options.name.size() + 1, out);
        position += options.name.size() + 1;
    }
    for (; (position + RECORD_SIZE + TRAILER_SIZE) % FILL_ALIGNMENT; position++)
        putc(0, out);
    uint32_t flags = options.recordFlags | payload.form << RECORD_FORM_SHIFT;
    report->record = makeRecord(encoderInputBytes(&library), library.size, options.hasName ? &options.name : nullptr,
                                flags, imageDigestOf(stub.data(), stub.size()));
    unsigned char record[RECORD_SIZE];
    encodeRecord(&report->record, record);
    fwrite(record, 1, RECORD_SIZE, out);
    position += RECORD_SIZE;
    memcpy(trailer.signature, PACKAGE_SIGNATURE, SIGNATURE_SIZE);
    unsigned char bytes[TRAILER_SIZE];
    encodeTrailer(&trailer, bytes);
    fwrite(bytes, 1, TRAILER_SIZE, out);
    report->streamBytes = payload.bytes.size();
    report->packageBytes = position + TRAILER_SIZE;
    if (report->packageBytes >= (uint64_t)PACKAGE_SIZE_LIMIT) {
        *error = "the package would be 2 GiB or larger; the stub cannot seek beyond that";
        return false;
    }
    return true;
}

// The stub's settings: the exit status the author chose, and that the
// package carries a record; what the stub says it reads stays, and
// decides the payload's forms. A stub without the settings block is older
// than this qelpack, or none of ours.
static bool settleStub(const BuildOptions& options, const std::string& stubPath, std::vector<unsigned char>* stub,
                       PayloadSettings* payload, std::string* error)
{
    size_t at;
    if (!findStubSettings(*stub, stub->size(), &at)) {
        *error = stubPath + ": not a stub of this qelpack (it has no settings block); leave out --stub to take "
                            "the stub that came with qelpack";
        return false;
    }
    uint32_t flags = STUB_FLAG_RECORD | (readStubSettings(*stub, at) & STUB_FLAG_READS_BRANCHES);
    payload->branchesApart = payload->branchesApart && (flags & STUB_FLAG_READS_BRANCHES);
    if (options.recordFlags & RECORD_FLAG_EXIT_STATUS)
        flags |= STUB_FLAG_EXIT_STATUS;
    writeStubSettings(stub, at, flags);
    return true;
}

// The author's resources written into the stub; without them the stub
// stays as it is.
static bool brandPackageStub(const BrandOptions& brand, const std::string& stubPath, std::vector<unsigned char>* stub,
                             std::string* error)
{
    *error = checkBrandableStub(*stub, stubPath);
    if (!error->empty())
        return false;
    BrandFiles files;
    std::vector<unsigned char> manifest;
    if (!brand.iconPath.empty() && !readFileBytes(brand.iconPath, &files.icon, error))
        return false;
    if (!brand.manifestPath.empty() && !readFileBytes(brand.manifestPath, &manifest, error))
        return false;
    files.manifest.assign(manifest.begin(), manifest.end());
    return brandStub(brand, files, stubPath, stub, error);
}

// The stub to use: the one given, or the one for the library's kind.
static bool chooseStub(const BuildOptions& options, const std::vector<unsigned char>& library, std::string* path,
                       std::string* error)
{
    if (!options.stubPath.empty()) {
        *path = options.stubPath;
        return true;
    }
    StubTarget target;
    if (!libraryTarget(library, &target, error)) {
        *error = options.libraryPath + " cannot be the library: " + *error +
                 "; --library takes the secondary setup library, a Windows DLL (or, for the POSIX stub, an ELF "
                 "shared library) that exports Setup";
        return false;
    }
    return findStub(target, options.stubDirectories, path, error);
}

// The refusal when the output is one of the files build reads, which the
// output's rename would replace (the author's library lost under the
// package, say); "" when it is none of them. Compared by the files'
// identities, so another spelling of the path or a hard link counts too.
static std::string overwrittenInput(const BuildOptions& options, const std::string& stubPath)
{
    struct Input {
        std::string path, naming;
    };
    const Input inputs[] = {
        {options.libraryPath, "the library (--library " + options.libraryPath + ")"},
        {stubPath, options.stubPath.empty() ? "the stub qelpack picked (" + stubPath + ")"
                                            : "the stub (--stub " + stubPath + ")"},
        {options.brand.iconPath, "the icon (--icon " + options.brand.iconPath + ")"},
        {options.brand.manifestPath, "the manifest (--manifest " + options.brand.manifestPath + ")"},
    };
    for (const Input& input : inputs)
        if (!input.path.empty() && sameFile(options.outputPath, input.path))
            return "cannot write " + options.outputPath + ": it is the same file as " + input.naming +
                   ", which the package would replace; give -o another file, such as setup.exe";
    return "";
}

// What to do about a stub that is not one of this qelpack's: take the
// stub qelpack picks, or, when qelpack picked it, install qelpack anew.
static std::string stubAdvice(const BuildOptions& options, const std::vector<unsigned char>& stub)
{
    if (notAStub(stub).empty() || endsWithSignature(stub))
        return "";
    if (!options.stubPath.empty())
        return "; leave out --stub (or STUB in qelsetup_add_package): qelpack picks its own stub for the "
               "library's machine";
    return "; the stubs beside qelpack are not its own: install qelpack again";
}

// The library's problems, as one message for a refusal; a stub given for
// another machine than the library's is named as the cause.
static std::string refusal(const std::vector<std::string>& problems, const BuildOptions& options,
                           const std::vector<unsigned char>& library, const StubTarget& stub)
{
    std::string message;
    for (const std::string& problem : problems)
        message += printableText(problem) + "\n";   // each one line, whatever names it quotes
    StubTarget built;
    std::string ignored;
    if (!options.stubPath.empty() && libraryTarget(library, &built, &ignored) && (built.windows != stub.windows || built.machine != stub.machine))
        message += "(leave out --stub, or STUB in qelsetup_add_package: qelpack then picks the stub for the "
                   "library's machine)\n";
    return message + "(--force, or FORCE in qelsetup_add_package, packs it anyway, into a package that will not run)";
}

bool buildPackage(const BuildOptions& options, BuildReport* report, std::string* error)
{
    auto started = std::chrono::steady_clock::now();
    if (options.hasName) {
        std::string problem = checkStoredName(options.name, options.brand.utf8CodePage);
        if (!problem.empty()) {
            *error = problem;
            return false;
        }
    }
    EncoderInput library;
    if (!readLibrary(options.libraryPath, &library, error))
        return false;
    // The library's headers are read from a copy: the readers take a
    // vector, and the encoder's input block is laid out for matching.
    const unsigned char* libraryStart = encoderInputBytes(&library);
    std::vector<unsigned char> libraryBytes(libraryStart, libraryStart + library.size);
    std::vector<unsigned char> stub;
    bool usable = chooseStub(options, libraryBytes, &report->stubPath, error);
    if (usable) {
        *error = overwrittenInput(options, report->stubPath);
        usable = error->empty();
    }
    usable = usable && readFileBytes(report->stubPath, &stub, error);
    if (usable) {
        std::string problem = checkStub(stub);
        if (!problem.empty())
            *error = report->stubPath + ": " + problem + stubAdvice(options, stub);
        usable = problem.empty();
    }
    if (usable && brandingRequested(options.brand))
        usable = brandPackageStub(options.brand, report->stubPath, &stub, error);
    if (usable) {
        StubTarget target = stubTargetOfImage(stub);
        std::vector<std::string> problems = checkLibrary(libraryBytes, target, options.libraryPath);
        if (!problems.empty() && options.force)
            report->forced = problems;
        else if (!problems.empty())
            *error = refusal(problems, options, libraryBytes, target);
        usable = problems.empty() || options.force;
    }
    std::vector<unsigned char>().swap(libraryBytes);
    if (!usable) {
        closeEncoderInput(&library);
        return false;
    }
    PayloadEncoding payload;
    PayloadSettings payloadSettings = options.payload;
    usable = settleStub(options, report->stubPath, &stub, &payloadSettings, error) &&
             encodePayload(library, payloadSettings, &payload, error);
    if (!usable) {
        closeEncoderInput(&library);
        return false;
    }
    report->stubBytes = stub.size();
    report->libraryBytes = library.size;
    report->stats = payload.stats;
    report->payloadForm = payload.form;
    AtomicOutput output;
    bool built = openAtomicOutput(&output, options.outputPath, 0755, PLAIN_OUTPUT, error);
    if (built)
        built = writeRegions(output.stream, stub, library, payload, options, report, error);
    closeEncoderInput(&library);
    if (!built) {
        abandonAtomicOutput(&output);
        return false;
    }
    if (!commitAtomicOutput(&output, error))
        return false;
    report->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return true;
}
