// Turning a package's payload back into its library: the one reading that
// the stub and qelpack's extract share, so that what the stub would load is
// what extract writes, or both refuse.
//
// The payload is read only from within the package's regions: from
// payloadOffset up to the trailer's end at most (a stream without its end
// marker may run into the name, the fill and the trailer, as it always
// could, but never into what lies behind: a signing tool's padding and
// table). A payloadOffset at or beyond the trailer (its top bit set, say)
// gives an empty library and reads nothing; every seek's result is
// checked. The payload's form (LZSS, LZMA, stored) is the record's
// (payloadForm); an LZMA or stored payload must give exactly the library
// size the record states.
#ifndef QEL_PAYLOAD_READING_H
#define QEL_PAYLOAD_READING_H

#include <stdint.h>
#include <stdio.h>

#include "package/package_trailer.h"

enum PayloadOutcome {
    PAYLOAD_DAMAGED = 0,      // the reading left the regions, or the payload is unsound
    PAYLOAD_EXPANDED = 1,     // every byte of the library went to the output
    PAYLOAD_NO_MEMORY = 2,    // the reader or the LZMA output could not be had
    PAYLOAD_UNREADABLE = 3    // a seek or read of the package failed (errno tells why)
};
typedef enum PayloadOutcome PayloadOutcome;

// Writes the library the payload gives into `library`, one byte at a time
// (expand/byte_stream.h). `trailerAt` is the trailer's offset, as
// readPackageTrailer gives it. Whether the library then matches the
// record's digest is the caller's to check.
PayloadOutcome expandPayload(FILE* package, const PackageTrailer* trailer, const PackageRecord* record,
                             uint32_t trailerAt, FILE* library);

#endif
