// Reading packages back: the trailer and name (info), the checks the stub
// itself does not make (verify), and the payload expanded with the stub's
// own expander (extract).
#ifndef QEL_PACKAGE_INSPECTOR_H
#define QEL_PACKAGE_INSPECTOR_H

#include <stdint.h>

#include <string>
#include <vector>

#include "pack/stub_identity.h"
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

// What verify found in a package.
struct Verification {
    std::vector<std::string> findings;    // damage: each makes the package unsound
    std::vector<std::string> unvouched;   // what keeps verify from vouching for it, though nothing is damaged
    std::vector<std::string> checked;     // what it checked, in a few words each
    std::vector<std::string> notes;       // worth knowing, unsound in no way (a package without a record)
    bool hasStub = false;                 // the file is a package, and its stub image was identified
    uint64_t stubIdentity = 0;            // the image's identity (stub_identity.h)
    KnownStub stub;                       // the stub it is; its name is "" when it is none of `known`
};

// What verify says of a package: sound; damaged (a finding); or not
// damaged in what it could check, but not vouched for (a stub it does not
// know).
enum Verdict { VERDICT_SOUND, VERDICT_DAMAGED, VERDICT_UNVOUCHED };
Verdict verdictOf(const Verification& verification);

// Checks the package at `path`, its stub against the stubs `known`
// (stub_identity.h). A package is vouched for only when its stub is one of
// them: the integrity record's image digest says only that the stub is the
// one the package was built with, and a package without that digest (no
// record, or one of the first form) says nothing of it. false with a
// reason when the file cannot be read at all.
bool verifyPackage(const std::string& path, const std::vector<KnownStub>& known, Verification* verification,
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
