// The library file on Windows, through wide paths, so that a temporary
// directory named in any script works; one too long for a path buffer is
// taken in its short (8.3) form.
//
// The run's directory has a random name and is created and opened in one
// call (NtCreateFile with FILE_CREATE), never through a reparse point, and
// its handle shares no deleting: from the moment it exists nobody can
// rename, delete or replace it while the run holds it. Another name is
// tried when one exists. _setup.dll is created relative to that handle,
// not by path, exclusively and sharing nothing while it is written, so
// what reaches it is what the stub wrote; each buffer of those
// bytes passes through a digest keyed afresh for this run on its way out.
// Closed, the file is opened again relative to the directory, denying
// others writing and deleting, and held so until the library has been
// unloaded; it is loaded only when it reads back to the digest of what was
// written, and when the path to be loaded names the very directory and
// file held (their identities compared, neither a reparse point), so no
// link put in place at any moment makes the loader take another file.
//
// The directory and the held file are opened to delete on close, so both
// go through what is held, never by a path, when the run lets go of them,
// and also when the process ends however it ends (a Setup that exits the
// process, a killed run), as far as the system closes the file's handle
// before the directory's and no longer maps the file as an image by then.
// A file that was not written whole is deleted through the handle it was
// written through.
#include "platform/library_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include "expand/byte_stream.h"
#include "package/package_format.h"
#include "platform/keyed_digest.h"
#include "platform/unfolded.h"

extern "C" BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);   // RtlGenRandom

enum { DIRECTORY_TRIES = 16, NAME_DIGITS = 8, NT_PREFIX_LENGTH = 4 };

static const NTSTATUS NAME_COLLISION = (NTSTATUS)0xC0000035L;   // STATUS_OBJECT_NAME_COLLISION

wchar_t libraryPath[PATH_BUFFER_SIZE];

// What the run holds, reached through unfolded(&run).
struct RunFiles {
    // Null while nothing is held, so that the image carries no initialised
    // data; the file is held as a descriptor plus one.
    HANDLE heldDirectory;
    int heldFilePlusOne;
    unsigned char digestKey[DIGEST_KEY_SIZE];
    KeyedDigest writtenDigest;
    RecordDigest contentDigest;   // the integrity record's digest
    // The run's directory as the kernel names it: "\??\" and the DOS
    // path, which directoryPathOf points into.
    wchar_t directoryNtPath[NT_PREFIX_LENGTH + PATH_BUFFER_SIZE];
    wchar_t tempPath[LONG_PATH_SIZE];
};
static RunFiles run;

static wchar_t* directoryPathOf(RunFiles* files)
{
    return files->directoryNtPath + NT_PREFIX_LENGTH;
}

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
static DWORD queryTempPath(wchar_t* tempPath)
{
    DWORD length = GetTempPathW(LONG_PATH_SIZE, tempPath);
    if (length > TEMP_PATH_LIMIT && length < LONG_PATH_SIZE)
        length = GetShortPathNameW(tempPath, tempPath, LONG_PATH_SIZE);
    return length <= TEMP_PATH_LIMIT ? length : 0;
}

// Creates (FILE_CREATE) or opens the object `name`, relative to `root`
// when it is not null, never through a reparse point, with the right to
// delete it. The status; `handle` is set on success.
static NTSTATUS createObject(HANDLE* handle, HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG share,
                             ULONG disposition, ULONG options)
{
    UNICODE_STRING text;
    text.Buffer = (PWSTR)name;
    USHORT length = 0;
    while (name[length / sizeof(wchar_t)])
        length += sizeof(wchar_t);
    text.Length = text.MaximumLength = length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, 0);
    IO_STATUS_BLOCK status;
    return NtCreateFile(handle, access | DELETE | SYNCHRONIZE, &attributes, &status, 0, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, 0, 0);
}

// 1 when `path` names the object `held` is open on: the same volume and
// file index, and no reparse point at the end of the path.
static int namesHeld(const wchar_t* path, HANDLE held)
{
    HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION a, b;
    int same = GetFileInformationByHandle(named, &a) && GetFileInformationByHandle(held, &b) &&
               !(a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(named);
    return same;
}

// Creates a directory of a new random name in the temporary directory and
// holds it from that moment. 1 on success, with the directory's path set.
static int makeDirectory(RunFiles* files)
{
    DWORD length = queryTempPath(files->tempPath);
    if (length == 0)
        return 0;
    wchar_t* directoryPath = directoryPathOf(files);
    copyWide(copyWide(files->directoryNtPath, L"\\??\\"), files->tempPath);
    for (int tries = 0; tries < DIRECTORY_TRIES; tries++) {
        DWORD random;
        if (!SystemFunction036(&random, sizeof(random)))
            break;
        for (int i = 0; i < NAME_DIGITS; i++, random >>= 4) {
            unsigned digit = random & 15;   // a lowercase hexadecimal digit
            directoryPath[length + i] = (wchar_t)(digit + (digit < 10 ? '0' : 'a' - 10));
        }
        directoryPath[length + NAME_DIGITS] = 0;
        NTSTATUS status = createObject(&files->heldDirectory, 0, files->directoryNtPath, FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                       FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                                       FILE_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
        if (status == 0)
            return namesHeld(directoryPath, files->heldDirectory);
        files->heldDirectory = 0;
        if (status != NAME_COLLISION)
            break;
    }
    directoryPath[0] = 0;
    return 0;
}

// Opens _setup.dll relative to the held directory, with `share`,
// `disposition` and `options` as NtCreateFile takes them. A C runtime
// descriptor, or -1.
static int openInDirectory(RunFiles* files, ACCESS_MASK access, ULONG share, ULONG disposition, ULONG options)
{
    HANDLE file;
    if (createObject(&file, files->heldDirectory, LIBRARY_NAME + 1, access, share, disposition,
                     options | FILE_NON_DIRECTORY_FILE))
        return -1;
    int descriptor = _open_osfhandle((intptr_t)file, _O_BINARY);
    if (descriptor < 0)
        CloseHandle(file);
    return descriptor;
}

// Marks what `handle` is open on for deletion when its last handle closes.
static void disposeOf(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

FILE* createLibraryFile(void)
{
    RunFiles* files = unfolded(&run);
    if (!SystemFunction036(files->digestKey, sizeof(files->digestKey)) || !makeDirectory(files)) {
        removeLibraryFile();
        return 0;
    }
    startDigest(&files->writtenDigest, files->digestKey);
    startDigest(&files->contentDigest, (const unsigned char*)PACKAGE_SIGNATURE);
    copyWide(copyWide(libraryPath, directoryPathOf(files)), LIBRARY_NAME);
    int file = openInDirectory(files, GENERIC_READ | GENERIC_WRITE, 0, FILE_CREATE, 0);
    FILE* stream = file >= 0 ? _fdopen(file, "wb") : 0;
    if (!stream) {
        if (file >= 0)
            _close(file);
        removeLibraryFile();
    }
    return stream;
}

// The bytes waiting in the stream's buffer (none before its first flush
// gives it one) go into both digests of what was written.
static void digestBufferedBytes(FILE* stream, RunFiles* files)
{
    if (stream->_base && stream->_ptr > stream->_base) {
        size_t count = (size_t)(stream->_ptr - stream->_base);
        addToDigest(&files->writtenDigest, (const unsigned char*)stream->_base, count);
        addToDigest(&files->contentDigest, (const unsigned char*)stream->_base, count);
    }
}

// The only stream the stub writes is the library file: every byte of it
// leaves its buffer here or in holdLibraryFile.
int flushWriteBuffer(int value, FILE* stream)
{
    digestBufferedBytes(stream, unfolded(&run));
    return _flsbuf(value, stream);
}

// The handle the file was written through leaves it in place when all is
// well; the held one is opened to delete it on close. An incomplete file
// is deleted through the handle it was written through.
int holdLibraryFile(FILE* written, uint64_t* content)
{
    RunFiles* files = unfolded(&run);
    digestBufferedBytes(written, files);
    uint64_t writtenValue = finishDigest(&files->writtenDigest);
    *content = finishDigest(&files->contentDigest);
    int complete = fflush(written) == 0 && !streamFailed(written);
    if (!complete)
        disposeOf((HANDLE)_get_osfhandle(streamDescriptor(written)));
    int closed = fclose(written) == 0;
    int held = complete ? openInDirectory(files, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, FILE_DELETE_ON_CLOSE) : -1;
    if (held < 0)
        return 0;
    files->heldFilePlusOne = held + 1;
    if (!closed)
        return 0;
    KeyedDigest heldDigest;
    startDigest(&heldDigest, files->digestKey);
    return addDescriptorToDigest(&heldDigest, held) && finishDigest(&heldDigest) == writtenValue;
}

ModuleHandle loadLibraryFile(void)
{
    RunFiles* files = unfolded(&run);
    if (!namesHeld(directoryPathOf(files), files->heldDirectory) ||
        !namesHeld(libraryPath, (HANDLE)_get_osfhandle(files->heldFilePlusOne - 1)))
        return 0;
    return loadLibraryWide(libraryPath);
}

// The file, then its directory, each marked for deletion through its held
// handle before the handle closes (they were opened to delete on close as
// well: this is the deletion the run does not leave to that).
void removeLibraryFile(void)
{
    RunFiles* files = unfolded(&run);
    if (files->heldFilePlusOne) {
        disposeOf((HANDLE)_get_osfhandle(files->heldFilePlusOne - 1));
        _close(files->heldFilePlusOne - 1);
    }
    files->heldFilePlusOne = 0;
    libraryPath[0] = 0;
    if (files->heldDirectory) {
        disposeOf(files->heldDirectory);
        CloseHandle(files->heldDirectory);
    }
    files->heldDirectory = 0;
    directoryPathOf(files)[0] = 0;
}
