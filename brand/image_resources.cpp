// The rewrite keeps the resource section at its address and file offset
// and changes its size; the relocation section after it moves to the next
// section-aligned address and the next file offset. Its blocks hold RVAs of
// the places to patch, none of which lie in either section, so its bytes
// move unchanged.
#include "brand/image_resources.h"

#include "brand/byte_order.h"
#include "image/pe_image.h"

namespace {

struct Layout {
    PeImage pe;
    int resources = -1;     // index of the resource section
    int relocations = -1;   // index of the relocation section after it, or -1
};

uint32_t alignUp(uint32_t value, uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

bool holds(const PeSection& section, uint32_t rva)
{
    return rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize;
}

int sectionHolding(const PeImage& pe, uint32_t rva)
{
    for (size_t i = 0; i < pe.sections.size(); i++)
        if (holds(pe.sections[i], rva))
            return (int)i;
    return -1;
}

bool refuse(std::string* error, const std::string& reason)
{
    *error = "cannot rewrite the stub's resources: " + reason;
    return false;
}

bool isPowerOfTwo(uint32_t value)
{
    return value && !(value & (value - 1));
}

// Every relocation block's page must lie before the resource section.
bool relocationsBefore(const std::vector<unsigned char>& image, const PeSection& section, const PeDirectory& directory,
                       uint32_t limit)
{
    uint64_t at = (uint64_t)section.rawOffset + (directory.address - section.virtualAddress);
    uint64_t end = at + directory.size;
    if (end > (uint64_t)section.rawOffset + section.rawSize || end > image.size())
        return false;
    while (at + 8 <= end) {
        uint32_t page = loadU32(image, at), size = loadU32(image, at + 4);
        if (size < 8 || page >= limit)
            return false;
        at += size;
    }
    return true;
}

// The layout of the image in the first `imageSize` bytes of `image`.
bool findLayout(const std::vector<unsigned char>& image, size_t imageSize, Layout* layout, std::string* error)
{
    PeImage& pe = layout->pe;
    std::string problem;
    if (!parsePeImage(image, &pe, &problem))
        return refuse(error, "its PE headers are damaged: " + problem);
    if (!isPowerOfTwo(pe.fileAlignment) || !isPowerOfTwo(pe.sectionAlignment) || pe.fileAlignment > pe.sectionAlignment)
        return refuse(error, "its section and file alignments are not usable");
    const PeDirectory& resourceDirectory = pe.directories[PE_DIRECTORY_RESOURCE];
    layout->resources = resourceDirectory.address ? sectionHolding(pe, resourceDirectory.address) : -1;
    if (layout->resources < 0 || pe.sections[layout->resources].virtualAddress != resourceDirectory.address)
        return refuse(error, "it has no resource section that starts with its resource directory");
    if (imageSize != pe.imageEnd || imageSize > image.size())
        return refuse(error, "it carries data after its sections");
    size_t after = pe.sections.size() - layout->resources - 1;
    const PeDirectory& relocationDirectory = pe.directories[PE_DIRECTORY_BASE_RELOCATION];
    if (after == 1 && relocationDirectory.address &&
        sectionHolding(pe, relocationDirectory.address) == layout->resources + 1)
        layout->relocations = layout->resources + 1;
    if (after > (layout->relocations < 0 ? 0u : 1u))
        return refuse(error, "sections other than its relocations follow its resource section");
    for (size_t i = layout->resources; i + 1 < pe.sections.size(); i++)
        if (pe.sections[i].rawOffset + pe.sections[i].rawSize != pe.sections[i + 1].rawOffset)
            return refuse(error, "its last sections are not laid out one after the other in the file");
    return true;
}

// No directory but the resource and relocation ones may point into the
// sections that change, and no relocation may patch them.
bool checkNothingPointsIntoMovedSections(const std::vector<unsigned char>& image, const Layout& layout,
                                         std::string* error)
{
    const PeImage& pe = layout.pe;
    uint32_t limit = pe.sections[layout.resources].virtualAddress;
    for (size_t i = 0; i < pe.directories.size(); i++) {
        bool ours = i == PE_DIRECTORY_RESOURCE || i == PE_DIRECTORY_BASE_RELOCATION || i == PE_DIRECTORY_CERTIFICATE;
        if (!ours && pe.directories[i].address >= limit)
            return refuse(error, "data directory " + std::to_string(i) + " points into the sections that move");
    }
    if (layout.relocations >= 0 &&
        !relocationsBefore(image, pe.sections[layout.relocations], pe.directories[PE_DIRECTORY_BASE_RELOCATION], limit))
        return refuse(error, "its relocations are damaged or patch its resource or relocation section");
    return true;
}

void writeSectionHeader(std::vector<unsigned char>* image, const PeImage& pe, int index, const PeSection& section)
{
    size_t at = pe.sectionTableOffset + (size_t)PE_SECTION_HEADER_SIZE * index;
    storeU32(image, at + PE_SECTION_VIRTUAL_SIZE, section.virtualSize);
    storeU32(image, at + PE_SECTION_VIRTUAL_ADDRESS, section.virtualAddress);
    storeU32(image, at + PE_SECTION_RAW_SIZE, section.rawSize);
    storeU32(image, at + PE_SECTION_RAW_OFFSET, section.rawOffset);
}

void writeDirectory(std::vector<unsigned char>* image, const PeImage& pe, int index, uint32_t address, uint32_t size)
{
    size_t at = pe.directoriesOffset + (size_t)PE_DIRECTORY_ENTRY_SIZE * index;
    storeU32(image, at, address);
    storeU32(image, at + 4, size);
}

// Appends the relocation section after the new resource section `after`,
// at the next section-aligned address; returns its new header.
PeSection moveRelocations(const std::vector<unsigned char>& image, const Layout& layout, const PeSection& after,
                          std::vector<unsigned char>* rewritten)
{
    const PeImage& pe = layout.pe;
    PeSection moved = pe.sections[layout.relocations];
    const PeDirectory& directory = pe.directories[PE_DIRECTORY_BASE_RELOCATION];
    uint32_t newAddress = alignUp(after.virtualAddress + after.virtualSize, pe.sectionAlignment);
    rewritten->insert(rewritten->end(), image.begin() + moved.rawOffset, image.begin() + moved.rawOffset + moved.rawSize);
    writeDirectory(rewritten, pe, PE_DIRECTORY_BASE_RELOCATION, directory.address - moved.virtualAddress + newAddress,
                   directory.size);
    moved.virtualAddress = newAddress;
    moved.rawOffset = after.rawOffset + after.rawSize;
    writeSectionHeader(rewritten, pe, layout.relocations, moved);
    return moved;
}

} // namespace

bool readImageResources(const std::vector<unsigned char>& image, std::vector<Resource>* resources, std::string* error)
{
    return readImageResources(image, image.size(), resources, error);
}

bool readImageResources(const std::vector<unsigned char>& image, size_t imageSize, std::vector<Resource>* resources,
                        std::string* error)
{
    Layout layout;
    resources->clear();
    if (!findLayout(image, imageSize, &layout, error))
        return false;
    const PeSection& section = layout.pe.sections[layout.resources];
    uint32_t size = section.rawSize < section.virtualSize ? section.rawSize : section.virtualSize;
    if (section.rawOffset > image.size() || size > image.size() - section.rawOffset) {
        *error = "the resource section's data lies beyond the end of the file";
        return false;
    }
    std::vector<unsigned char> bytes(image.begin() + section.rawOffset, image.begin() + section.rawOffset + size);
    return readResourceTree(bytes, section.virtualAddress, 0, resources, error);
}

bool replaceImageResources(const std::vector<unsigned char>& image, const std::vector<Resource>& resources,
                           std::vector<unsigned char>* rewritten, std::string* error)
{
    Layout layout;
    if (!findLayout(image, image.size(), &layout, error) || !checkNothingPointsIntoMovedSections(image, layout, error))
        return false;
    const PeImage& pe = layout.pe;
    PeSection section = pe.sections[layout.resources];
    std::vector<unsigned char> tree = writeResourceTree(resources, section.virtualAddress);
    uint32_t oldRawSize = section.rawSize;
    section.virtualSize = (uint32_t)tree.size();
    section.rawSize = alignUp(section.virtualSize, pe.fileAlignment);
    tree.resize(section.rawSize, 0);
    rewritten->assign(image.begin(), image.begin() + section.rawOffset);
    rewritten->insert(rewritten->end(), tree.begin(), tree.end());
    writeSectionHeader(rewritten, pe, layout.resources, section);
    writeDirectory(rewritten, pe, PE_DIRECTORY_RESOURCE, section.virtualAddress, section.virtualSize);
    PeSection last = layout.relocations < 0 ? section : moveRelocations(image, layout, section, rewritten);
    uint32_t lastSize = last.virtualSize ? last.virtualSize : last.rawSize;
    storeU32(rewritten, pe.optionalOffset + PE_OPTIONAL_SIZE_OF_IMAGE,
             alignUp(last.virtualAddress + lastSize, pe.sectionAlignment));
    if (section.characteristics & PE_SECTION_INITIALIZED_DATA) {
        size_t at = pe.optionalOffset + PE_OPTIONAL_SIZE_OF_INITIALIZED_DATA;
        storeU32(rewritten, at, loadU32(*rewritten, at) - oldRawSize + section.rawSize);
    }
    return true;
}
