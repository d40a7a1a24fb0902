// Reading packages back: the trailer and name (info), the checks the stub
// itself does not make (verify), and the payload expanded with the stub's
// own expander (extract).
#ifndef QEL_PACKAGE_INSPECTOR_H
#define QEL_PACKAGE_INSPECTOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "package/package_trailer.h"

struct PackageInfo {
    uint64_t fileSize = 0;
    uint64_t trailerOffset = 0;         // where the trailer starts
    // The image's certificate-table entry, when it is not empty (a signed
    // Windows package): the table's file offset and size as the entry gives them.
    bool hasCertificateTable = false;
    uint32_t certificateOffset = 0;
    uint32_t certificateSize = 0;
    PackageTrailer trailer = {};
    PackageRecord record = {};          // the integrity record; present is 0 when there is none
    bool hasName = false;
    bool nameTerminated = false;
    std::string name;
};

// Reads the trailer, the integrity record and the stored name as the stub
// would find them: in a file whose image has a certificate table, before
// that table, which must end the file; in any other, the last 24 bytes.
// false with a reason when the file cannot be read or is not a package.
bool inspectPackage(const std::string& path, PackageInfo* info, std::string* error);

// Every finding that makes the package unsound; empty when it is sound.
// `notes` tells what is worth knowing but unsound in no way (a package
// without an integrity record). false with a reason when the file cannot be
// read at all.
bool verifyPackage(const std::string& path, std::vector<std::string>* findings, std::vector<std::string>* notes,
                   std::string* error);

// The note for a package without an integrity record.
extern const char NO_RECORD_NOTE[];

// Expands the payload to outputPath through a temporary file, digesting
// the library as it is written. A library that does not match the
// package's integrity record is refused, and nothing is written; so is
// an output that is the package itself.
bool extractPackage(const std::string& path, const std::string& outputPath, uint64_t* bytesWritten,
                    std::string* error);

#endif
