// xz as the independent reader of the LZMA payload and the x86 filter:
// raw LZMA1 streams decoded, and xz's own x86 filter run either way.
#ifndef QEL_XZ_ORACLE_H
#define QEL_XZ_ORACLE_H

#include <string>

#include "tests/support/test_support.h"

bool xzPresent();

struct XzResult {
    bool ok = false;
    Bytes bytes;
    std::string errors;
};

// xz's decoding of an LZMA payload (its properties byte, then the
// range-coded data), x86 filter undone: the library.
XzResult xzDecodePayload(const Bytes& payload);

// `bytes` through xz's x86 filter, encoding or decoding.
XzResult xzFilterX86(const Bytes& bytes, bool encoding);

#endif
