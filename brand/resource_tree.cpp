// The resource section's format: directory tables of 16 bytes, each
// followed by 8-byte entries (named entries first, then ids), leading by
// their high bit to a subdirectory or else to a 16-byte data entry that
// holds the data's RVA, size and code page. Names are counted UTF-16
// strings. The reader checks every offset and gathers the leaves first,
// then copies each distinct data block once; the writer lays out all
// directories, then the data entries, the names and each distinct block.
#include "brand/resource_tree.h"

#include <algorithm>
#include <map>
#include <utility>

#include "brand/byte_order.h"

namespace {

const int LEVELS = 3;   // types, names, languages

enum {
    DIRECTORY_SIZE = 16,
    DIRECTORY_NAMED_COUNT = 12,   // offsets in a directory table
    DIRECTORY_ID_COUNT = 14,
    DIRECTORY_ENTRY_SIZE = 8,
    DATA_ENTRY_SIZE = 16,
    HIGH_BIT = 0x80000000u,
    DATA_ALIGNMENT = 8
};

struct SectionReader {
    const std::vector<unsigned char>& bytes;
    bool has(uint64_t offset, uint64_t length) const { return offset + length <= bytes.size(); }
    uint32_t u16(uint64_t at) const { return loadU16(bytes, at); }
    uint32_t u32(uint64_t at) const { return loadU32(bytes, at); }
};

// Where a leaf's data lies in the section: its offset and size.
typedef std::pair<uint64_t, uint32_t> Block;

struct TreeReading {
    SectionReader read;
    uint32_t sectionRva;
    std::vector<Resource>* resources;
    std::string* error;
    size_t visited;
    size_t nameUnits;              // UTF-16 characters of names read or given to leaves
    std::vector<Block> blocks;     // each leaf's, in the order of *resources
};

bool fail(TreeReading* reading, const std::string& reason)
{
    *reading->error = "the stub's resources are damaged: " + reason;
    return false;
}

bool readKey(TreeReading* reading, uint32_t word, ResourceKey* key)
{
    if (!(word & HIGH_BIT)) {
        *key = resourceId(word);
        return true;
    }
    uint64_t at = word & ~HIGH_BIT;
    if (!reading->read.has(at, 2))
        return fail(reading, "a name lies outside the section");
    uint32_t length = reading->read.u16(at);
    if (!reading->read.has(at + 2, 2ull * length))
        return fail(reading, "a name runs past the section");
    reading->nameUnits += length;
    if (reading->nameUnits > RESOURCE_NAME_UNIT_LIMIT)
        return fail(reading, "its names add up to more than " + std::to_string((int)RESOURCE_NAME_UNIT_LIMIT) +
                                 " characters (one name reached from many entries?)");
    key->id = 0;
    key->name.clear();
    for (uint32_t i = 0; i < length; i++)
        key->name += (char16_t)reading->read.u16(at + 2 + 2ull * i);
    return true;
}

bool readData(TreeReading* reading, uint64_t at, Resource* resource)
{
    if (!reading->read.has(at, DATA_ENTRY_SIZE))
        return fail(reading, "a data entry lies outside the section");
    uint32_t rva = reading->read.u32(at), size = reading->read.u32(at + 4);
    uint64_t offset = (uint64_t)rva - reading->sectionRva;
    if (rva < reading->sectionRva || !reading->read.has(offset, size))
        return fail(reading, "a resource's data lies outside the section");
    resource->codePage = reading->read.u32(at + 8);
    reading->nameUnits += resource->type.name.size() + resource->name.name.size();
    if (reading->nameUnits > RESOURCE_NAME_UNIT_LIMIT)
        return fail(reading, "its names add up to more than " + std::to_string((int)RESOURCE_NAME_UNIT_LIMIT) +
                                 " characters (one name reached from many entries?)");
    reading->resources->push_back(*resource);
    reading->blocks.push_back(Block(offset, size));
    return true;
}

// Gives every leaf its data: one copy of each distinct block, shared by
// all the leaves that lead to it. Blocks that overlap without being the
// same are refused, so the copies add up to at most the section's size.
bool shareBlocks(TreeReading* reading)
{
    std::vector<Block> distinct = reading->blocks;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    uint64_t end = 0;
    for (const Block& block : distinct) {
        if (block.second && block.first < end)
            return fail(reading, "two resources' data overlap without being the same block");
        if (block.second)
            end = block.first + block.second;
    }
    std::vector<ResourceBytes> copies;
    const std::vector<unsigned char>& bytes = reading->read.bytes;
    for (const Block& block : distinct)
        copies.push_back(resourceBytes(
            std::vector<unsigned char>(bytes.begin() + block.first, bytes.begin() + block.first + block.second)));
    for (size_t i = 0; i < reading->blocks.size(); i++) {
        size_t index = std::lower_bound(distinct.begin(), distinct.end(), reading->blocks[i]) - distinct.begin();
        (*reading->resources)[i].data = copies[index];
    }
    return true;
}

// Reads one directory at `at`, the `level`th (0: types, 1: names, 2: languages).
bool readDirectory(TreeReading* reading, uint64_t at, int level, Resource* path)
{
    if (!reading->read.has(at, DIRECTORY_SIZE))
        return fail(reading, "a directory lies outside the section");
    uint32_t count = reading->read.u16(at + DIRECTORY_NAMED_COUNT) + reading->read.u16(at + DIRECTORY_ID_COUNT);
    reading->visited += count;
    if (reading->visited > RESOURCE_ENTRY_LIMIT)
        return fail(reading, "more than " + std::to_string((int)RESOURCE_ENTRY_LIMIT) +
                                 " entries (a loop in the tree?)");
    if (!reading->read.has(at + DIRECTORY_SIZE, (uint64_t)DIRECTORY_ENTRY_SIZE * count))
        return fail(reading, "a directory's entries run past the section");
    for (uint32_t i = 0; i < count; i++) {
        uint64_t entry = at + DIRECTORY_SIZE + (uint64_t)DIRECTORY_ENTRY_SIZE * i;
        uint32_t word = reading->read.u32(entry), target = reading->read.u32(entry + 4);
        bool isDirectory = (target & HIGH_BIT) != 0;
        if (isDirectory != (level < LEVELS - 1))
            return fail(reading, "the tree is not three levels deep");
        bool read = level == 0 ? readKey(reading, word, &path->type)
                  : level == 1 ? readKey(reading, word, &path->name)
                               : (path->language = (uint16_t)word, true);
        if (!read)
            return false;
        read = isDirectory ? readDirectory(reading, target & ~HIGH_BIT, level + 1, path)
                           : readData(reading, target, path);
        if (!read)
            return false;
    }
    return true;
}

// Names first, in ascending order, then ids in ascending order.
bool keyBefore(const ResourceKey& a, const ResourceKey& b)
{
    bool aNamed = !a.name.empty(), bNamed = !b.name.empty();
    if (aNamed != bNamed)
        return aNamed;
    return aNamed ? a.name < b.name : a.id < b.id;
}

bool sameKey(const ResourceKey& a, const ResourceKey& b)
{
    return a.id == b.id && a.name == b.name;
}

bool resourceBefore(const Resource& a, const Resource& b)
{
    if (!sameKey(a.type, b.type))
        return keyBefore(a.type, b.type);
    if (!sameKey(a.name, b.name))
        return keyBefore(a.name, b.name);
    return a.language < b.language;
}

size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// One directory table of the tree being written: its entries' keys and
// whether each leads to the next level or to the data entry of a resource.
struct Table {
    std::vector<ResourceKey> keys;
    std::vector<size_t> targets;   // table indices, or resource indices at the last level
    bool leaf = false;
    size_t offset = 0;
};

// Builds the tables for resources [first, last) at `level`; returns the
// index of the table made.
size_t buildTables(const std::vector<Resource>& resources, size_t first, size_t last, int level,
                   std::vector<Table>* tables)
{
    size_t index = tables->size();
    tables->push_back(Table());
    (*tables)[index].leaf = level == LEVELS - 1;
    for (size_t start = first; start < last;) {
        auto keyOf = [&](size_t i) {
            return level == 0 ? resources[i].type : level == 1 ? resources[i].name : resourceId(resources[i].language);
        };
        size_t end = start + 1;
        while (end < last && sameKey(keyOf(end), keyOf(start)) && level < LEVELS - 1)
            end++;
        size_t target = level == LEVELS - 1 ? start : buildTables(resources, start, end, level + 1, tables);
        (*tables)[index].keys.push_back(keyOf(start));
        (*tables)[index].targets.push_back(target);
        start = end;
    }
    return index;
}

// Where each part of the section goes: the tables' offsets are set in
// the tables; the data entries, the names and the data follow them.
struct Placement {
    size_t dataEntries = 0;
    std::vector<size_t> names;   // one per named key, in table order
    std::vector<size_t> data;    // one per resource; resources sharing a block share its place
    std::vector<bool> writes;    // one per resource: whether it is the first to hold its block
    size_t size = 0;
};

Placement place(std::vector<Table>* tables, const std::vector<Resource>& resources)
{
    Placement placement;
    size_t at = 0;
    for (Table& table : *tables) {
        table.offset = at;
        at += DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * table.keys.size();
    }
    placement.dataEntries = at;
    at += DATA_ENTRY_SIZE * resources.size();
    for (const Table& table : *tables)
        for (const ResourceKey& key : table.keys)
            if (!key.name.empty()) {
                placement.names.push_back(at);
                at += 2 + 2 * key.name.size();
            }
    std::map<const std::vector<unsigned char>*, size_t> placed;
    for (const Resource& resource : resources) {
        auto found = placed.find(resource.data.get());
        placement.writes.push_back(found == placed.end());
        if (found != placed.end()) {
            placement.data.push_back(found->second);
            continue;
        }
        at = alignUp(at, DATA_ALIGNMENT);
        placed[resource.data.get()] = at;
        placement.data.push_back(at);
        at += resource.data->size();
    }
    placement.size = alignUp(at, DATA_ALIGNMENT);
    return placement;
}

// An entry's name: its id, or the offset of its counted UTF-16 string.
uint32_t writeKey(const ResourceKey& key, size_t nameAt, std::vector<unsigned char>* out)
{
    if (key.name.empty())
        return key.id;
    storeU16(out, nameAt, (uint32_t)key.name.size());
    for (size_t k = 0; k < key.name.size(); k++)
        storeU16(out, nameAt + 2 + 2 * k, key.name[k]);
    return (uint32_t)nameAt | HIGH_BIT;
}

void writeTables(const std::vector<Table>& tables, const Placement& placement, std::vector<unsigned char>* out)
{
    size_t nameIndex = 0;
    for (const Table& table : tables) {
        uint32_t named = 0;
        for (const ResourceKey& key : table.keys)
            named += !key.name.empty();
        storeU16(out, table.offset + DIRECTORY_NAMED_COUNT, named);
        storeU16(out, table.offset + DIRECTORY_ID_COUNT, (uint32_t)table.keys.size() - named);
        for (size_t i = 0; i < table.keys.size(); i++) {
            size_t entry = table.offset + DIRECTORY_SIZE + DIRECTORY_ENTRY_SIZE * i;
            size_t nameAt = table.keys[i].name.empty() ? 0 : placement.names[nameIndex++];
            storeU32(out, entry, writeKey(table.keys[i], nameAt, out));
            uint32_t target = table.leaf ? (uint32_t)(placement.dataEntries + DATA_ENTRY_SIZE * table.targets[i])
                                         : (uint32_t)tables[table.targets[i]].offset | HIGH_BIT;
            storeU32(out, entry + 4, target);
        }
    }
}

} // namespace

ResourceBytes resourceBytes(std::vector<unsigned char> bytes)
{
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

ResourceKey resourceId(uint32_t id)
{
    ResourceKey key;
    key.id = id;
    return key;
}

bool readResourceTree(const std::vector<unsigned char>& section, uint32_t sectionRva, uint32_t rootOffset,
                      std::vector<Resource>* resources, std::string* error)
{
    TreeReading reading{SectionReader{section}, sectionRva, resources, error, 0, 0, {}};
    Resource path;
    resources->clear();
    if (!readDirectory(&reading, rootOffset, 0, &path) || !shareBlocks(&reading)) {
        resources->clear();
        return false;
    }
    return true;
}

std::vector<unsigned char> writeResourceTree(std::vector<Resource> resources, uint32_t sectionRva)
{
    std::stable_sort(resources.begin(), resources.end(), resourceBefore);
    std::vector<Table> tables;
    buildTables(resources, 0, resources.size(), 0, &tables);
    Placement placement = place(&tables, resources);
    std::vector<unsigned char> out(placement.size, 0);
    writeTables(tables, placement, &out);
    for (size_t i = 0; i < resources.size(); i++) {
        size_t entry = placement.dataEntries + DATA_ENTRY_SIZE * i;
        storeU32(&out, entry, sectionRva + (uint32_t)placement.data[i]);
        const std::vector<unsigned char>& data = *resources[i].data;
        storeU32(&out, entry + 4, (uint32_t)data.size());
        storeU32(&out, entry + 8, resources[i].codePage);
        if (placement.writes[i])
            std::copy(data.begin(), data.end(), out.begin() + placement.data[i]);
    }
    return out;
}

void removeResources(std::vector<Resource>* resources, uint32_t type)
{
    resources->erase(std::remove_if(resources->begin(), resources->end(),
                                    [&](const Resource& r) { return r.type.name.empty() && r.type.id == type; }),
                     resources->end());
}

void removeResources(std::vector<Resource>* resources, uint32_t type, uint32_t name)
{
    resources->erase(std::remove_if(resources->begin(), resources->end(),
                                    [&](const Resource& r) {
                                        return r.type.name.empty() && r.type.id == type && r.name.name.empty() &&
                                               r.name.id == name;
                                    }),
                     resources->end());
}
