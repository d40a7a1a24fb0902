// Little-endian 16- and 32-bit values in byte vectors, as every resource
// format here stores them: loaded and stored at an offset the caller has
// checked, or appended.
#ifndef QEL_BYTE_ORDER_H
#define QEL_BYTE_ORDER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

inline uint32_t loadU16(const std::vector<unsigned char>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8;
}

inline uint32_t loadU32(const std::vector<unsigned char>& bytes, size_t at)
{
    return loadU16(bytes, at) | loadU16(bytes, at + 2) << 16;
}

inline void storeU16(std::vector<unsigned char>* bytes, size_t at, uint32_t value)
{
    (*bytes)[at] = (unsigned char)value;
    (*bytes)[at + 1] = (unsigned char)(value >> 8);
}

inline void storeU32(std::vector<unsigned char>* bytes, size_t at, uint32_t value)
{
    storeU16(bytes, at, value & 0xFFFF);
    storeU16(bytes, at + 2, value >> 16);
}

inline void appendU16(std::vector<unsigned char>* bytes, uint32_t value)
{
    bytes->push_back((unsigned char)value);
    bytes->push_back((unsigned char)(value >> 8));
}

inline void appendU32(std::vector<unsigned char>* bytes, uint32_t value)
{
    appendU16(bytes, value & 0xFFFF);
    appendU16(bytes, value >> 16);
}

#endif
