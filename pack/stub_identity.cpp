// Knowing a package's stub by the digest of its code and data; see
// stub_identity.h.
#include "pack/stub_identity.h"

#include <string.h>

#include <algorithm>

#include "image/pe_image.h"
#include "pack/file_bytes.h"
#include "pack/integrity_record.h"
#include "pack/stub_locator.h"
#include "pack/stub_settings_block.h"

namespace {

// Takes the `count` bytes at `at` as zeros, as far as they lie in `bytes`.
void zeroAt(std::vector<unsigned char>* bytes, uint64_t at, uint64_t count)
{
    if (at >= bytes->size())
        return;
    memset(&(*bytes)[at], 0, (size_t)std::min<uint64_t>(count, bytes->size() - at));
}

uint32_t load32(const std::vector<unsigned char>& bytes, uint64_t at)
{
    if (at + 4 > bytes.size())
        return 0;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (uint32_t)bytes[at + 3] << 24;
}

// The data directory entry `index` as zeros (only its address when
// `addressOnly`), when the header has it.
void zeroDirectory(std::vector<unsigned char>* bytes, const PeImage& pe, unsigned index, bool addressOnly)
{
    uint64_t at = (uint64_t)pe.directoriesOffset + PE_DIRECTORY_ENTRY_SIZE * index;
    if (index >= load32(*bytes, pe.directoriesOffset - 4) || at + PE_DIRECTORY_ENTRY_SIZE > pe.sectionTableOffset)
        return;
    zeroAt(bytes, at, addressOnly ? 4 : PE_DIRECTORY_ENTRY_SIZE);
}

// The index of the section that holds the resource directory, or -1.
int resourceSection(const PeImage& pe)
{
    uint32_t address = pe.directories[PE_DIRECTORY_RESOURCE].address;
    for (size_t i = 0; address && i < pe.sections.size(); i++) {
        const PeSection& section = pe.sections[i];
        if (address >= section.virtualAddress && address - section.virtualAddress < section.virtualSize)
            return (int)i;
    }
    return -1;
}

// A PE image with what branding and signing change taken as zeros, and its
// resource section left out.
void leaveOutBranding(std::vector<unsigned char>* bytes, const PeImage& pe)
{
    zeroAt(bytes, pe.checksumOffset, 4);
    zeroAt(bytes, pe.optionalOffset + PE_OPTIONAL_SIZE_OF_IMAGE, 4);
    zeroAt(bytes, pe.optionalOffset + PE_OPTIONAL_SIZE_OF_INITIALIZED_DATA, 4);
    zeroDirectory(bytes, pe, PE_DIRECTORY_CERTIFICATE, false);
    zeroDirectory(bytes, pe, PE_DIRECTORY_RESOURCE, false);
    zeroDirectory(bytes, pe, PE_DIRECTORY_BASE_RELOCATION, true);
    int resources = resourceSection(pe);
    if (resources < 0)
        return;
    for (size_t i = (size_t)resources; i < pe.sections.size(); i++) {
        uint64_t at = pe.sectionTableOffset + (uint64_t)PE_SECTION_HEADER_SIZE * i;
        zeroAt(bytes, at + PE_SECTION_VIRTUAL_ADDRESS, 4);
        zeroAt(bytes, at + PE_SECTION_RAW_OFFSET, 4);
        if (i == (size_t)resources) {
            zeroAt(bytes, at + PE_SECTION_VIRTUAL_SIZE, 4);
            zeroAt(bytes, at + PE_SECTION_RAW_SIZE, 4);
        }
    }
    const PeSection& section = pe.sections[resources];
    uint64_t start = std::min<uint64_t>(section.rawOffset, bytes->size());
    uint64_t end = std::min<uint64_t>(start + section.rawSize, bytes->size());
    bytes->erase(bytes->begin() + (long)start, bytes->begin() + (long)end);
}

// The table of earlier releases' stubs.
struct ReleasedStub {
    const char* name;
    const char* release;
    uint64_t identity;
};

const ReleasedStub RELEASED_STUBS[] = {
#include "pack/released_stubs.inc"
};

} // namespace

uint64_t stubIdentityOf(ByteView image)
{
    std::vector<unsigned char> bytes(image.begin(), image.end());
    PeImage pe;
    std::string ignored;
    if (parsePeImage(image, &pe, &ignored))
        leaveOutBranding(&bytes, pe);
    size_t at;
    if (findStubSettings(bytes, bytes.size(), &at))
        zeroAt(&bytes, at + STUB_SETTINGS_FLAGS_AT, 4);
    return recordDigestOf(bytes.data(), bytes.size());
}

std::vector<KnownStub> releasedStubs()
{
    std::vector<KnownStub> stubs;
    for (const ReleasedStub& entry : RELEASED_STUBS) {
        KnownStub stub;
        stub.name = entry.name;
        stub.release = entry.release;
        stub.identity = entry.identity;
        stubs.push_back(stub);
    }
    return stubs;
}

std::vector<KnownStub> knownStubs(const std::vector<std::string>& directories)
{
    std::vector<KnownStub> stubs;
    StubTarget targets[3];
    targets[1].windows = targets[2].windows = true;
    targets[1].machine = PE_MACHINE_I386;
    targets[2].machine = PE_MACHINE_AMD64;
    for (const StubTarget& target : targets) {
        std::string path, ignored;
        std::vector<unsigned char> bytes;
        if (!findStub(target, directories, &path, &ignored) || !readFileBytes(path, &bytes, &ignored))
            continue;
        KnownStub stub;
        stub.name = stubFileName(target);
        stub.identity = stubIdentityOf(bytes);
        stubs.push_back(stub);
    }
    for (const KnownStub& stub : releasedStubs())
        stubs.push_back(stub);
    return stubs;
}

const KnownStub* identifyStub(const std::vector<KnownStub>& known, uint64_t identity)
{
    for (const KnownStub& stub : known)
        if (stub.identity == identity)
            return &stub;
    return nullptr;
}

std::string describeStub(const KnownStub& stub)
{
    if (stub.release.empty())
        return stub.name + " of this qelpack";
    return stub.name + " of an earlier qelpack (" + stub.release + ")";
}
