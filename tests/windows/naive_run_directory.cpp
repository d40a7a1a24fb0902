// A Windows program for the tests: the run's directory made the naive way,
// which the directory-link attack defeats. It creates TEMP\<random> with
// CreateDirectoryW and only then opens it to hold it (two calls: between
// them the directory is nobody's), creates _setup.dll in it by path, writes
// a copy of LIBRARY into it and flushes it, loads it by path, calls its
// Setup with HAND-OVER-PATH, and removes the file and the directory by path.
//
//   naive_run_directory.exe LIBRARY HAND-OVER-PATH
//
// Exit status 0 when a Setup was called, 1 when a step failed.
#include <windows.h>

#include <stdio.h>

typedef int(WINAPI* SetupEntry)(char*);

static char libraryBytes[1 << 21];

// LIBRARY's bytes into libraryBytes; their count, or -1.
static long readLibrary(const wchar_t* path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
    DWORD count = 0;
    BOOL read = file != INVALID_HANDLE_VALUE && ReadFile(file, libraryBytes, sizeof libraryBytes, &count, 0);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return read && count < sizeof libraryBytes ? (long)count : -1;
}

// Creates the file `path` and writes `count` bytes of the library to it.
static int writeLibrary(const wchar_t* path, long count)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD written = 0;
    int whole = WriteFile(file, libraryBytes, (DWORD)count, &written, 0) && written == (DWORD)count &&
                FlushFileBuffers(file);
    return CloseHandle(file) && whole;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return 2;
    long count = readLibrary(argv[1]);
    char handOver[MAX_PATH];
    if (count < 0 || !WideCharToMultiByte(CP_ACP, 0, argv[2], -1, handOver, sizeof handOver, 0, 0))
        return 1;
    wchar_t directory[MAX_PATH], library[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH - 32, directory);
    if (length == 0 || length >= MAX_PATH - 32)
        return 1;
    swprintf(directory + length, 32, L"%08lx", (unsigned long)(GetTickCount() * 2654435761u ^ GetCurrentProcessId()));
    swprintf(library, MAX_PATH, L"%ls\\_setup.dll", directory);

    if (!CreateDirectoryW(directory, 0))
        return 1;
    HANDLE held = CreateFileW(directory, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, 0);
    int status = 1;
    if (held != INVALID_HANDLE_VALUE && writeLibrary(library, count)) {
        HMODULE module = LoadLibraryExW(library, 0, LOAD_WITH_ALTERED_SEARCH_PATH);
        SetupEntry setup = module ? (SetupEntry)(void*)GetProcAddress(module, "Setup") : 0;
        if (setup) {
            setup(handOver);
            status = 0;
        }
        if (module)
            FreeLibrary(module);
    }
    DeleteFileW(library);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    RemoveDirectoryW(directory);
    return status;
}
