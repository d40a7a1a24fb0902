// Reads the headers of a Windows PE image: enough for qelpack to decide
// whether a stub can carry appended data unchanged, and for the tests to
// check what the built stub imports, exports and holds as resources.
#ifndef QEL_PE_IMAGE_H
#define QEL_PE_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "image/byte_view.h"
#include "package/package_format.h"   // the PE header constants the stub reads too

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
    uint32_t characteristics = 0;
};

struct PeDirectory {
    uint32_t address = 0;   // an RVA; for the certificate table, a file offset
    uint32_t size = 0;
};

enum {
    PE_DIRECTORY_EXPORT = 0,
    PE_DIRECTORY_IMPORT = 1,
    PE_DIRECTORY_RESOURCE = 2,
    PE_DIRECTORY_CERTIFICATE = CERTIFICATE_DIRECTORY,
    PE_DIRECTORY_BASE_RELOCATION = 5,
    PE_MACHINE_I386 = 0x14C,
    PE_MACHINE_AMD64 = 0x8664,
    PE_CHARACTERISTIC_DLL = 0x2000,
    PE_CHARACTERISTIC_LARGE_ADDRESS_AWARE = 0x20,
    PE_SUBSYSTEM_GUI = 2,
    RESOURCE_TYPE_ICON = 3,
    RESOURCE_TYPE_GROUP_ICON = 14,
    RESOURCE_TYPE_VERSION = 16,
    RESOURCE_TYPE_MANIFEST = 24,
    PE_SECTION_INITIALIZED_DATA = 0x40
};

struct PeImage {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    bool isPe32Plus = false;
    uint16_t subsystem = 0;
    uint32_t checksum = 0;
    uint32_t checksumOffset = 0;     // where the checksum lies in the file
    std::vector<PeDirectory> directories;
    std::vector<PeSection> sections;
    uint32_t imageEnd = 0;           // end of the last section's raw data
    // Where the fields a rewrite of the sections changes lie in the file.
    uint32_t optionalOffset = 0;     // the optional header
    uint32_t directoriesOffset = 0;  // the first data directory
    uint32_t sectionTableOffset = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
};

// A section header's size and the offsets of its fields.
enum {
    PE_SECTION_HEADER_SIZE = 40,
    PE_SECTION_VIRTUAL_SIZE = 8,
    PE_SECTION_VIRTUAL_ADDRESS = 12,
    PE_SECTION_RAW_SIZE = 16,
    PE_SECTION_RAW_OFFSET = 20,
    PE_SECTION_CHARACTERISTICS = 36
};

// What qelpack reads of an image at most, as careful PE readers bound it,
// so that a crafted file costs memory and time in proportion to its size:
// - section headers: 2,048. The count is 16-bit, but linkers write a few
//   dozen. (Each RVA of a table of names is looked up by a binary search
//   over the sections' address ranges, so it no longer walks them all.)
// - export names: 65,536. A DLL's export ordinals are 16-bit, so no real
//   DLL names more functions; a larger count is refused, not read.
// - a name's length: 260 bytes (MAX_PATH); a longer one is cut there,
//   which never makes a name equal to one that is looked for.
// - imported DLLs: 1,024 descriptors; those past it are not read.
enum {
    PE_SECTION_LIMIT = 2048,
    PE_EXPORT_NAME_LIMIT = 65536,
    PE_NAME_LENGTH_LIMIT = 260,
    PE_IMPORT_LIMIT = 1024
};

// A data directory entry's size (an address, then a size).
enum { PE_DIRECTORY_ENTRY_SIZE = 8 };

// Offsets of optional-header fields (the same in PE32 and PE32+).
enum {
    PE_OPTIONAL_SIZE_OF_INITIALIZED_DATA = 8,
    PE_OPTIONAL_SECTION_ALIGNMENT = 32,
    PE_OPTIONAL_FILE_ALIGNMENT = 36,
    PE_OPTIONAL_SIZE_OF_IMAGE = 56
};

// True when `bytes` begin with an MZ header that points at a PE signature.
bool looksLikePeImage(ByteView bytes);

// Parses the headers; false with a reason when they are malformed or hold
// more section headers than PE_SECTION_LIMIT.
bool parsePeImage(ByteView bytes, PeImage* image, std::string* error);

// The names of the DLLs the image imports, in table order (at most
// PE_IMPORT_LIMIT of them).
std::vector<std::string> peImportedLibraries(ByteView bytes, const PeImage& image);

// How many names the export directory says it holds (0 when there is none).
uint32_t peExportNameCount(ByteView bytes, const PeImage& image);

// The names the image exports (at most PE_EXPORT_NAME_LIMIT of them).
std::vector<std::string> peExportedNames(ByteView bytes, const PeImage& image);

// A resource's data by type and numeric id (first language); empty if none.
// Only the first entry of a type or id is followed, as the loader finds one.
std::vector<unsigned char> peResource(ByteView bytes, const PeImage& image,
                                      uint32_t type, uint32_t id);

// The numeric ids of every resource of a type.
std::vector<uint32_t> peResourceIds(ByteView bytes, const PeImage& image, uint32_t type);

#endif
