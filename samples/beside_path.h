// For the sample libraries that leave files for the tests: the name of a
// file in the directory of the path that Setup was handed, and a line
// appended to such a file.
#ifndef QEL_SAMPLE_BESIDE_PATH_H
#define QEL_SAMPLE_BESIDE_PATH_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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
// directory of `path`. Returns 0 when the line cannot be written whole.
// The line goes out in one write, so that libraries of packages running at
// once never write over each other's lines: on POSIX to a file opened with
// O_APPEND, on Windows under an exclusive lock on the file, since Wine
// appends by seeking to the end and then writing, two steps that two
// processes can interleave (msvcrt's "a" mode does the same).
static inline int appendBeside(const char* path, const char* name, const char* format, ...)
{
    char logPath[1024], line[2048];
    if (!besidePath(path, name, logPath, sizeof(logPath)))
        return 0;
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof(line) - 1, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= (int)sizeof(line) - 1)
        return 0;
    line[length++] = '\n';
#if defined(_WIN32)
    HANDLE log = CreateFileA(logPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, 0);
    if (log == INVALID_HANDLE_VALUE)
        return 0;
    OVERLAPPED whole = {};
    DWORD written = 0;
    BOOL wrote = LockFileEx(log, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) &&
                 SetFilePointer(log, 0, 0, FILE_END) != INVALID_SET_FILE_POINTER &&
                 WriteFile(log, line, (DWORD)length, &written, 0);
    CloseHandle(log);   // and with it the lock
    return wrote && written == (DWORD)length;
#else
    int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0)
        return 0;
    ssize_t written = write(log, line, (size_t)length);
    close(log);
    return written == length;
#endif
}

#endif
