// Bytes the image readers read without owning them: a vector's, or those of
// a file mapped into memory (a library verify expanded to a temporary
// file), so that a reader never needs a copy of what it reads.
#ifndef QEL_BYTE_VIEW_H
#define QEL_BYTE_VIEW_H

#include <stddef.h>

#include <vector>

struct ByteView {
    const unsigned char* start = nullptr;
    size_t length = 0;

    ByteView() {}
    ByteView(const std::vector<unsigned char>& bytes) : start(bytes.data()), length(bytes.size()) {}
    ByteView(const unsigned char* bytes, size_t count) : start(bytes), length(count) {}

    size_t size() const { return length; }
    const unsigned char* data() const { return start; }
    const unsigned char* begin() const { return start; }
    const unsigned char* end() const { return start + length; }
    const unsigned char& operator[](size_t at) const { return start[at]; }
};

#endif
