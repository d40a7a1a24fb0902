// The library file on Windows, through wide paths, so that a temporary
// directory named in any script works; one too long for a path buffer is
// taken in its short (8.3) form.
//
// The run's directory has a random name and is made with CreateDirectoryW,
// which fails when the name exists; then another name is tried. A handle
// on it that denies deleting is held to the end, so it cannot be renamed
// or replaced. _setup.dll is created in it with CREATE_NEW (never an
// existing file, never through a link) and denies all sharing while it is
// written, so what reaches it is what the stub wrote; each buffer of those
// bytes passes through a digest keyed afresh for this run on its way out.
// Closed, the file is opened again for reading, denying others writing and
// deleting, and held so until the library has been unloaded; it is loaded
// only when it reads back to the digest of what was written.
#include "platform/library_file.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "expand/byte_stream.h"
#include "package/package_format.h"
#include "platform/keyed_digest.h"

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);   // RtlGenRandom

enum { DIRECTORY_TRIES = 16, NAME_DIGITS = 8 };

wchar_t libraryPath[PATH_BUFFER_SIZE];

static wchar_t tempPath[LONG_PATH_SIZE];
static wchar_t directoryPath[PATH_BUFFER_SIZE];
// Null and 0 while nothing is held (the descriptor is kept plus one), so
// that the image carries no initialised data.
static HANDLE heldDirectory;
static int heldFilePlusOne;
static unsigned char digestKey[DIGEST_KEY_SIZE];
static KeyedDigest writtenDigest;
static RecordDigest contentDigest;   // the integrity record's digest

static const wchar_t LIBRARY_NAME[] = L"\\_setup.dll";

// The longest temporary directory that leaves room for the run's directory
// and the library's name.
enum { TEMP_PATH_LIMIT = PATH_BUFFER_SIZE - NAME_DIGITS - sizeof(LIBRARY_NAME) / sizeof(wchar_t) };

// Copies `text` with its terminator to `target`; returns where the
// terminator went.
static wchar_t* copyWide(wchar_t* target, const wchar_t* text)
{
    while ((*target = *text++) != 0)
        target++;
    return target;
}

// The temporary directory with its closing backslash, in tempPath; its
// length, or 0 when it cannot be had within TEMP_PATH_LIMIT.
static DWORD queryTempPath(void)
{
    DWORD length = GetTempPathW(LONG_PATH_SIZE, tempPath);
    if (length > TEMP_PATH_LIMIT && length < LONG_PATH_SIZE)
        length = GetShortPathNameW(tempPath, tempPath, LONG_PATH_SIZE);
    return length <= TEMP_PATH_LIMIT ? length : 0;
}

// Makes a directory of a new random name in the temporary directory and
// holds it. 1 on success, with directoryPath set.
static int makeDirectory(void)
{
    DWORD length = queryTempPath();
    if (length == 0)
        return 0;
    copyWide(directoryPath, tempPath);
    for (int tries = 0; tries < DIRECTORY_TRIES; tries++) {
        DWORD random;
        if (!SystemFunction036(&random, sizeof(random)))
            return 0;
        for (int i = 0; i < NAME_DIGITS; i++, random >>= 4)
            directoryPath[length + i] = L"0123456789abcdef"[random & 15];
        directoryPath[length + NAME_DIGITS] = 0;
        if (CreateDirectoryW(directoryPath, 0)) {
            HANDLE held = CreateFileW(directoryPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, 0);
            if (held == INVALID_HANDLE_VALUE)
                return 0;
            heldDirectory = held;
            return 1;
        }
    }
    directoryPath[0] = 0;
    return 0;
}

FILE* createLibraryFile(void)
{
    if (!SystemFunction036(digestKey, sizeof(digestKey)) || !makeDirectory()) {
        removeLibraryFile();
        return 0;
    }
    startDigest(&writtenDigest, digestKey);
    startDigest(&contentDigest, (const unsigned char*)PACKAGE_SIGNATURE);
    copyWide(copyWide(libraryPath, directoryPath), LIBRARY_NAME);
    int file = _wsopen(libraryPath, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW, _S_IREAD | _S_IWRITE);
    FILE* stream = file >= 0 ? _fdopen(file, "wb") : 0;
    if (!stream) {
        if (file >= 0)
            _close(file);
        else
            libraryPath[0] = 0;   // not ours: left alone
        removeLibraryFile();
    }
    return stream;
}

// The bytes waiting in the stream's buffer (none before its first flush
// gives it one) go into both digests of what was written.
static void digestBufferedBytes(FILE* stream)
{
    if (stream->_base && stream->_ptr > stream->_base) {
        size_t count = (size_t)(stream->_ptr - stream->_base);
        addToDigest(&writtenDigest, (const unsigned char*)stream->_base, count);
        addToDigest(&contentDigest, (const unsigned char*)stream->_base, count);
    }
}

// The only stream the stub writes is the library file: every byte of it
// leaves its buffer here or in holdLibraryFile.
int flushWriteBuffer(int value, FILE* stream)
{
    digestBufferedBytes(stream);
    return _flsbuf(value, stream);
}

int holdLibraryFile(FILE* written, uint64_t* content)
{
    digestBufferedBytes(written);
    uint64_t writtenValue = finishDigest(&writtenDigest);
    *content = finishDigest(&contentDigest);
    int complete = fflush(written) == 0 && !ferror(written);
    if (fclose(written) != 0 || !complete)
        return 0;
    int held = _wsopen(libraryPath, _O_RDONLY | _O_BINARY, _SH_DENYWR);
    if (held < 0)
        return 0;
    heldFilePlusOne = held + 1;
    KeyedDigest heldDigest;
    startDigest(&heldDigest, digestKey);
    return addDescriptorToDigest(&heldDigest, held) && finishDigest(&heldDigest) == writtenValue;
}

ModuleHandle loadLibraryFile(void)
{
    return loadLibraryWide(libraryPath);
}

void removeLibraryFile(void)
{
    if (heldFilePlusOne)
        _close(heldFilePlusOne - 1);
    heldFilePlusOne = 0;
    if (libraryPath[0])
        DeleteFileW(libraryPath);
    libraryPath[0] = 0;
    if (heldDirectory)
        CloseHandle(heldDirectory);
    heldDirectory = 0;
    if (directoryPath[0])
        RemoveDirectoryW(directoryPath);
    directoryPath[0] = 0;
}
