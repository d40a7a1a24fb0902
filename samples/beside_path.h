// For the sample libraries that leave files for the tests: the name of a
// file in the directory of the path that Setup was handed.
#ifndef QEL_SAMPLE_BESIDE_PATH_H
#define QEL_SAMPLE_BESIDE_PATH_H

#include <string.h>

// Writes the directory part of `path` (up to and including its last slash
// or backslash) followed by `name` into `result`; 0 when that does not fit
// `size` bytes.
static inline int besidePath(const char* path, const char* name, char* result, size_t size)
{
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    const char* separator = slash > backslash ? slash : backslash;
    size_t directory = separator ? (size_t)(separator - path) + 1 : 0;
    if (directory + strlen(name) + 1 > size)
        return 0;
    memcpy(result, path, directory);
    strcpy(result + directory, name);
    return 1;
}

#endif
