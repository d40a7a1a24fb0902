// For the sample libraries that leave files for the tests: the name of a
// file in the directory of the path that Setup was handed, and a line
// appended to such a file.
#ifndef QEL_SAMPLE_BESIDE_PATH_H
#define QEL_SAMPLE_BESIDE_PATH_H

#include <stdarg.h>
#include <stdio.h>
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

// Appends one line, formatted as printf does, to the file `name` in the
// directory of `path`. Returns 0 when the file cannot be opened.
static inline int appendBeside(const char* path, const char* name, const char* format, ...)
{
    char logPath[1024];
    if (!besidePath(path, name, logPath, sizeof(logPath)))
        return 0;
    FILE* log = fopen(logPath, "ab");
    if (!log)
        return 0;
    va_list arguments;
    va_start(arguments, format);
    vfprintf(log, format, arguments);
    va_end(arguments);
    fputc('\n', log);
    fclose(log);
    return 1;
}

#endif
