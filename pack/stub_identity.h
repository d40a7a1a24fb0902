// Which stub a package carries. A stub is known by its identity: the
// record's digest (integrity_record.h) of its code and data, with what
// qelpack build and a signing tool write into it left out, so that every
// package built from one stub, with any resources and settings, signed or
// not, shows that stub's identity, and any other program another one.
//
// The identity of the image in the bytes before the payload (or of a
// stub's whole file) is the record's digest of those bytes with:
// - the settings block's flags (stub_settings_block.h) taken as zeros;
// - in a PE image, the header checksum, SizeOfImage, SizeOfInitializedData,
//   the certificate-table and resource directory entries and the base
//   relocation directory entry's address taken as zeros; in the section
//   table, the resource section's addresses and sizes and the file offsets
//   and addresses of the sections after it taken as zeros; and the
//   resource section's bytes left out.
// The settings block is looked for after the resource section is left
// out, so that the author's resources cannot hide it. An ELF stub carries
// no resources: build writes only its settings. This definition is fixed:
// the identities of earlier releases (released_stubs.inc) depend on it.
#ifndef QEL_STUB_IDENTITY_H
#define QEL_STUB_IDENTITY_H

#include <stdint.h>

#include <string>
#include <vector>

#include "image/byte_view.h"

struct KnownStub {
    std::string name;      // its file name: "qelsetup-win32.exe", "qelsetup-win64.exe", "qelsetup-posix"
    std::string release;   // "" for a stub this qelpack ships; else the earlier release that shipped it
    uint64_t identity = 0;
};

// The identity of the stub image `image` (a stub's file, or the bytes of a
// package before its payload).
uint64_t stubIdentityOf(ByteView image);

// The stubs this qelpack ships, found in `directories` as build finds them
// (stub_locator.h) and digested now, then those earlier releases shipped.
std::vector<KnownStub> knownStubs(const std::vector<std::string>& directories);

// The stubs earlier releases shipped (released_stubs.inc).
std::vector<KnownStub> releasedStubs();

// The first of `known` whose identity is `identity` (this qelpack's stubs
// come first), or null.
const KnownStub* identifyStub(const std::vector<KnownStub>& known, uint64_t identity);

// The stub as verify names it: "qelsetup-win32.exe of this qelpack",
// "qelsetup-posix of an earlier qelpack (1.0.0, ...)".
std::string describeStub(const KnownStub& stub);

#endif
