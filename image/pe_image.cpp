// PE header reading with bounds checks on every access: a stub handed to
// qelpack may be anything, so a malformed image yields an error, never a
// read outside the buffer.
#include "image/pe_image.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace {

struct Reader {
    ByteView bytes;
    bool has(uint64_t offset, uint64_t length) const { return offset + length <= bytes.size(); }
    uint32_t u16(uint64_t offset) const
    {
        return has(offset, 2) ? (uint32_t)(bytes[offset] | bytes[offset + 1] << 8) : 0;
    }
    uint32_t u32(uint64_t offset) const
    {
        return has(offset, 4) ? (u16(offset) | u16(offset + 2) << 16) : 0;
    }
    std::string text(uint64_t offset, size_t limit) const
    {
        std::string value;
        while (has(offset, 1) && bytes[offset] && value.size() < limit)
            value += (char)bytes[offset++];
        return value;
    }
};

uint32_t spanOf(const PeSection& section)
{
    return section.virtualSize > section.rawSize ? section.virtualSize : section.rawSize;
}

// The file offset of an RVA, or 0 when no section holds it.
uint64_t fileOffset(const PeImage& image, uint32_t rva)
{
    for (const PeSection& section : image.sections)
        if (rva >= section.virtualAddress && rva - section.virtualAddress < spanOf(section))
            return (uint64_t)section.rawOffset + (rva - section.virtualAddress);
    return 0;
}

// Addresses [start, end) that section `section` holds.
struct AddressRange {
    uint64_t start, end;
    size_t section;
};

// Which section holds each address, as fileOffset's walk finds it (where
// sections overlap, the first in the table), as ranges sorted by address:
// one sweep over the sections' starts and ends, with the sections open at
// each point kept by table index. A look-up is then a binary search, so
// the many look-ups of a table of names cost the log of the section count
// each, not the count.
std::vector<AddressRange> addressRanges(const PeImage& image)
{
    std::vector<uint64_t> points;
    std::vector<size_t> byStart;
    for (size_t i = 0; i < image.sections.size(); i++) {
        const PeSection& section = image.sections[i];
        if (!spanOf(section))
            continue;
        points.push_back(section.virtualAddress);
        points.push_back((uint64_t)section.virtualAddress + spanOf(section));
        byStart.push_back(i);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) {
        return image.sections[a].virtualAddress < image.sections[b].virtualAddress;
    });
    typedef std::pair<size_t, uint64_t> Open;   // table index, end
    std::priority_queue<Open, std::vector<Open>, std::greater<Open>> open;
    std::vector<AddressRange> ranges;
    size_t next = 0;
    for (size_t k = 0; k + 1 < points.size(); k++) {
        for (; next < byStart.size() && image.sections[byStart[next]].virtualAddress <= points[k]; next++) {
            const PeSection& section = image.sections[byStart[next]];
            open.push({byStart[next], (uint64_t)section.virtualAddress + spanOf(section)});
        }
        while (!open.empty() && open.top().second <= points[k])
            open.pop();
        if (!open.empty())
            ranges.push_back({points[k], points[k + 1], open.top().first});
    }
    return ranges;
}

// fileOffset through the ranges of addressRanges.
uint64_t mappedOffset(const PeImage& image, const std::vector<AddressRange>& ranges, uint32_t rva)
{
    auto after = std::upper_bound(ranges.begin(), ranges.end(), (uint64_t)rva,
                                  [](uint64_t value, const AddressRange& range) { return value < range.start; });
    if (after == ranges.begin() || rva >= (after - 1)->end)
        return 0;
    const PeSection& section = image.sections[(after - 1)->section];
    return (uint64_t)section.rawOffset + (rva - section.virtualAddress);
}

} // namespace

bool looksLikePeImage(ByteView bytes)
{
    Reader read{bytes};
    if (read.u16(0) != 0x5A4D)
        return false;
    return read.u32(read.u32(PE_HEADER_POINTER_AT)) == PE_SIGNATURE_VALUE;
}

bool parsePeImage(ByteView bytes, PeImage* image, std::string* error)
{
    Reader read{bytes};
    if (!looksLikePeImage(bytes)) {
        *error = "no PE header";
        return false;
    }
    uint64_t header = read.u32(PE_HEADER_POINTER_AT) + 4;
    if (!read.has(header, 20)) {
        *error = "file header cut off";
        return false;
    }
    image->machine = (uint16_t)read.u16(header);
    uint32_t sectionCount = read.u16(header + 2);
    uint32_t optionalSize = read.u16(header + 16);
    image->characteristics = (uint16_t)read.u16(header + 18);
    uint64_t optional = header + 20;
    if (!read.has(optional, optionalSize) || optionalSize < 2) {
        *error = "optional header cut off";
        return false;
    }
    uint32_t magic = read.u16(optional);
    if (magic != PE32_MAGIC && magic != PE32_PLUS_MAGIC) {
        *error = "unknown optional header";
        return false;
    }
    image->isPe32Plus = magic == PE32_PLUS_MAGIC;
    uint64_t directoryCountAt = optional + (image->isPe32Plus ? 108 : 92);
    if (directoryCountAt + 4 > optional + optionalSize) {
        *error = "optional header too short";
        return false;
    }
    image->optionalOffset = (uint32_t)optional;
    image->sectionAlignment = read.u32(optional + PE_OPTIONAL_SECTION_ALIGNMENT);
    image->fileAlignment = read.u32(optional + PE_OPTIONAL_FILE_ALIGNMENT);
    image->directoriesOffset = (uint32_t)(directoryCountAt + 4);
    image->checksumOffset = (uint32_t)(optional + 64);
    image->checksum = read.u32(image->checksumOffset);
    image->subsystem = (uint16_t)read.u16(optional + 68);
    uint32_t directoryCount = read.u32(directoryCountAt);
    image->directories.clear();
    uint64_t directories = image->directoriesOffset;
    for (uint32_t i = 0;
         i < directoryCount && directories + PE_DIRECTORY_ENTRY_SIZE * (i + 1) <= optional + optionalSize; i++) {
        PeDirectory directory;
        directory.address = read.u32(directories + PE_DIRECTORY_ENTRY_SIZE * i);
        directory.size = read.u32(directories + PE_DIRECTORY_ENTRY_SIZE * i + 4);
        image->directories.push_back(directory);
    }
    while (image->directories.size() < 16)
        image->directories.push_back(PeDirectory());
    if (sectionCount > PE_SECTION_LIMIT) {
        *error = std::to_string(sectionCount) + " section headers, more than the " +
                 std::to_string((int)PE_SECTION_LIMIT) + " qelpack reads";
        return false;
    }
    uint64_t table = optional + optionalSize;
    image->sectionTableOffset = (uint32_t)table;
    if (!read.has(table, (uint64_t)PE_SECTION_HEADER_SIZE * sectionCount)) {
        *error = "section table cut off";
        return false;
    }
    image->sections.clear();
    image->imageEnd = 0;
    for (uint32_t i = 0; i < sectionCount; i++) {
        uint64_t at = table + (uint64_t)PE_SECTION_HEADER_SIZE * i;
        PeSection section;
        for (int k = 0; k < 8 && bytes[at + k]; k++)
            section.name += (char)bytes[at + k];
        section.virtualSize = read.u32(at + PE_SECTION_VIRTUAL_SIZE);
        section.virtualAddress = read.u32(at + PE_SECTION_VIRTUAL_ADDRESS);
        section.rawSize = read.u32(at + PE_SECTION_RAW_SIZE);
        section.rawOffset = read.u32(at + PE_SECTION_RAW_OFFSET);
        section.characteristics = read.u32(at + PE_SECTION_CHARACTERISTICS);
        if (section.rawSize && (uint64_t)section.rawOffset + section.rawSize > image->imageEnd)
            image->imageEnd = section.rawOffset + section.rawSize;
        image->sections.push_back(section);
    }
    return true;
}

std::vector<std::string> peImportedLibraries(ByteView bytes, const PeImage& image)
{
    Reader read{bytes};
    std::vector<std::string> names;
    const PeDirectory& imports = image.directories[PE_DIRECTORY_IMPORT];
    std::vector<AddressRange> ranges = addressRanges(image);
    uint64_t at = imports.address ? mappedOffset(image, ranges, imports.address) : 0;
    for (; at && read.has(at, 20) && read.u32(at + 12) && names.size() < PE_IMPORT_LIMIT; at += 20) {
        uint64_t name = mappedOffset(image, ranges, read.u32(at + 12));
        names.push_back(name ? read.text(name, PE_NAME_LENGTH_LIMIT) : std::string("?"));
    }
    return names;
}

namespace {

// The file offset of the export directory, or 0 when there is none.
uint64_t exportDirectory(const Reader& read, const PeImage& image)
{
    const PeDirectory& exports = image.directories[PE_DIRECTORY_EXPORT];
    uint64_t at = exports.address ? fileOffset(image, exports.address) : 0;
    return at && read.has(at, 40) ? at : 0;
}

} // namespace

uint32_t peExportNameCount(ByteView bytes, const PeImage& image)
{
    Reader read{bytes};
    uint64_t at = exportDirectory(read, image);
    return at ? read.u32(at + 24) : 0;
}

std::vector<std::string> peExportedNames(ByteView bytes, const PeImage& image)
{
    Reader read{bytes};
    std::vector<std::string> names;
    uint64_t at = exportDirectory(read, image);
    if (!at)
        return names;
    uint32_t count = read.u32(at + 24);
    std::vector<AddressRange> ranges = addressRanges(image);
    uint64_t table = mappedOffset(image, ranges, read.u32(at + 32));
    for (uint32_t i = 0; table && i < count && i < PE_EXPORT_NAME_LIMIT && read.has(table + 4ull * i, 4); i++) {
        uint64_t name = mappedOffset(image, ranges, read.u32(table + 4ull * i));
        if (name)
            names.push_back(read.text(name, PE_NAME_LENGTH_LIMIT));
    }
    return names;
}

namespace {

// The entries of one resource directory level: (id, offset of the entry's
// target within the resource section, is a subdirectory).
struct ResourceEntry {
    uint32_t id;
    uint32_t target;
    bool directory;
};

std::vector<ResourceEntry> resourceEntries(const Reader& read, uint64_t base, uint32_t directoryOffset)
{
    std::vector<ResourceEntry> entries;
    uint64_t at = base + directoryOffset;
    if (!read.has(at, 16))
        return entries;
    uint32_t count = read.u16(at + 12) + read.u16(at + 14);
    for (uint32_t i = 0; i < count && read.has(at + 16 + 8ull * i, 8); i++) {
        uint32_t name = read.u32(at + 16 + 8 * i);
        uint32_t target = read.u32(at + 20 + 8 * i);
        if (name & 0x80000000u)
            continue;   // named entries are not used by this project
        entries.push_back({name, target & 0x7FFFFFFFu, (target & 0x80000000u) != 0});
    }
    return entries;
}

} // namespace

std::vector<uint32_t> peResourceIds(ByteView bytes, const PeImage& image, uint32_t type)
{
    Reader read{bytes};
    std::vector<uint32_t> ids;
    const PeDirectory& resources = image.directories[PE_DIRECTORY_RESOURCE];
    uint64_t base = resources.address ? fileOffset(image, resources.address) : 0;
    if (!base)
        return ids;
    for (const ResourceEntry& byType : resourceEntries(read, base, 0))
        if (byType.id == type && byType.directory) {
            for (const ResourceEntry& byId : resourceEntries(read, base, byType.target))
                ids.push_back(byId.id);
            break;
        }
    return ids;
}

std::vector<unsigned char> peResource(ByteView bytes, const PeImage& image,
                                      uint32_t type, uint32_t id)
{
    Reader read{bytes};
    const PeDirectory& resources = image.directories[PE_DIRECTORY_RESOURCE];
    uint64_t base = resources.address ? fileOffset(image, resources.address) : 0;
    if (!base)
        return {};
    for (const ResourceEntry& byType : resourceEntries(read, base, 0)) {
        if (byType.id != type || !byType.directory)
            continue;
        for (const ResourceEntry& byId : resourceEntries(read, base, byType.target)) {
            if (byId.id != id)
                continue;
            if (!byId.directory)
                return {};
            std::vector<ResourceEntry> languages = resourceEntries(read, base, byId.target);
            if (languages.empty() || languages[0].directory)
                return {};
            uint64_t entry = base + languages[0].target;
            uint64_t data = fileOffset(image, read.u32(entry));
            uint32_t size = read.u32(entry + 4);
            if (!data || !read.has(data, size))
                return {};
            return std::vector<unsigned char>(bytes.begin() + data, bytes.begin() + data + size);
        }
        return {};
    }
    return {};
}
