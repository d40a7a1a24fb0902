// Everything a reader takes from a package before its payload: the file's
// size, the certificate table, the trailer, the integrity record in either
// form, the stored name and the record's own check. The stub and qelpack's
// extract both read a package through this code and payload_reading.h, so
// that for any file what the stub would load is exactly what extract
// writes, or both refuse it.
//
// The stored name is read from nameOffset up to its zero byte, which must
// stand before the trailer and within PATH_BUFFER_SIZE bytes (a path
// buffer's worth, with the zero). The record holds when its own digest,
// over that name and the record's bytes, is right; a package without a
// record passes only when the stub that reads it does not expect one.
#ifndef QEL_PACKAGE_READING_H
#define QEL_PACKAGE_READING_H

#include <stdint.h>
#include <stdio.h>

#include "package/package_trailer.h"
#include "platform/platform.h"

typedef struct PackageCopy PackageCopy;

struct PackageCopy {
    PackageTrailer trailer;
    PackageRecord record;
    uint32_t trailerAt;     // where the trailer starts: every region lies before it
    uint32_t nameLength;    // the stored name's bytes with its zero byte; 0 without a name
    char name[PATH_BUFFER_SIZE];
};

// Reads the trailer, the record and the stored name into `copy`: 1 when
// the file is a package whose name (if any) is whole and fits, 0 otherwise.
int readPackage(FILE* package, struct PackageCopy* copy);

// 1 when the record read by readPackage may be trusted, for a stub whose
// settings flags (STUB_FLAG_*) are `stubFlags`.
int recordHolds(const struct PackageCopy* copy, uint32_t stubFlags);

#endif
