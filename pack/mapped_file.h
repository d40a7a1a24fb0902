// A temporary file's bytes mapped into memory for reading: verify checks the
// library it expanded through such a view rather than a copy in memory, so
// that a package whose stream expands to many times its own size costs
// memory in proportion to what the checks read, not to the library.
#ifndef QEL_MAPPED_FILE_H
#define QEL_MAPPED_FILE_H

#include <stdio.h>

#include "image/byte_view.h"

struct MappedFile {
    ByteView view;            // the file's bytes; empty for an empty file
    void* mapping = nullptr;  // what unmapFile releases
};

// Maps every byte of `stream` (flushed first) for reading; false when it
// cannot be mapped.
bool mapStream(FILE* stream, MappedFile* mapped);

// Releases the view; the stream stays open.
void unmapFile(MappedFile* mapped);

#endif
