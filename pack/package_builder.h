// Making a package: the stub image (unchanged, unless resources are asked
// for), the compressed library, the optional name string, zero fill ending
// in the integrity record, and the trailer, in that order.
#ifndef QEL_PACKAGE_BUILDER_H
#define QEL_PACKAGE_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "brand/stub_branding.h"
#include "encode/lzss_encoder.h"
#include "pack/payload_encoding.h"
#include "pack/stored_name.h"
#include "package/package_trailer.h"

struct BuildOptions {
    std::string stubPath;               // "" picks the stub for the library's kind
    std::vector<std::string> stubDirectories;   // where to pick it from
    std::string libraryPath;
    std::string outputPath;
    bool hasName = false;
    std::string name;
    PayloadSettings payload;            // the codec, its mode, and who hears of its progress
    bool force = false;                 // pack a library the stub cannot use
    BrandOptions brand;                 // resources put into a Windows stub, and whether its manifest
                                        // declares the UTF-8 code page; none by default
    uint32_t recordFlags = 0;           // the integrity record's flags (RECORD_FLAG_*)
};

struct BuildReport {
    std::string stubPath;               // the stub used, given or picked
    std::vector<std::string> forced;    // the library's problems --force let pass
    uint64_t stubBytes = 0;
    uint64_t libraryBytes = 0;
    uint64_t streamBytes = 0;           // the payload's bytes, in whichever form
    uint32_t payloadForm = 0;           // PAYLOAD_*
    uint64_t packageBytes = 0;
    PackageTrailer trailer = {};
    PackageRecord record = {};
    EncoderStats stats = {};
    double seconds = 0;
};

// Why `stub` is none of this qelpack's stubs, or "" when it is one: a
// stub holds the settings block, which build writes.
std::string notAStub(const std::vector<unsigned char>& stub);

// The reason a stub cannot carry a package, or "" when it can.
std::string checkStub(const std::vector<unsigned char>& stub);

// Writes the package to options.outputPath through a temporary file.
// Refuses a library the stub could not hand over to (another kind, another
// machine, no Setup export) unless options.force is set, and an output
// that is one of the files it reads.
// false with a reason; the destination is then untouched.
bool buildPackage(const BuildOptions& options, BuildReport* report, std::string* error);

#endif
