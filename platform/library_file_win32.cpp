// The library file on Windows, through wide paths, so that a temporary
// directory named in any script works; one too long for a path buffer is
// taken in its short (8.3) form.
//
// The run's directory has a random name and is created and opened in one
// call (NtCreateFile with FILE_CREATE), never through a reparse point. Its
// handle shares reading and writing but not deleting: from the moment it
// exists nobody can rename, delete or replace it while the run holds it,
// and since the handle itself has no right to delete, Setup can still
// list the directory, make it its current directory, start programs in it
// and open it in every ordinary way. Another name is tried when one exists.
//
// _setup.dll is created relative to that handle, not by path, exclusively
// and sharing nothing while it is written, so what reaches it is what the
// stub wrote; each buffer of those bytes passes through a digest keyed
// afresh for this run on its way out. While it is written it is marked to
// be deleted, so a run killed then leaves no part of it; the mark is taken
// off once it is whole. Closed, the file is opened again relative to the
// directory, for reading only and sharing only reading, and held so until
// the library has been unloaded: nobody can write, rename or delete it,
// while Setup (and anyone) can still open it to read, the C runtime's
// fopen included. It is loaded only when it reads back to the digest of
// what was written, and when the path to be loaded names the very file
// held (their identities compared, no reparse point at its end), so no
// link put in place at any moment makes the loader take another file.
//
// After the unload the file is deleted by its name in the held directory
// (when the run made it there), and then the directory, opened again by
// its path once its handle is closed, is deleted only when it is still
// the very directory the run made, and empty. Neither handle takes the
// right to delete before then, so what Setup leaves running there (a
// process, its current directory) keeps the directory, as it would keep
// any directory.
#include "platform/library_file.h"

#include <fcntl.h>
#include <stddef.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include "expand/byte_stream.h"
#include "package/package_format.h"
#include "platform/keyed_digest.h"
#include "platform/library_digest.h"
#include "platform/unfolded.h"

// Functions the stub calls from one place each are declared as imports, as
// windows.h declares most: the call then goes through the import address
// table itself, not through a jump the linker adds (5 bytes less each).
extern "C" DECLSPEC_IMPORT BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);   // RtlGenRandom
extern "C" DECLSPEC_IMPORT NTSTATUS NTAPI NtCreateFile(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                                       PIO_STATUS_BLOCK status, PLARGE_INTEGER allocation, ULONG fileAttributes,
                                                       ULONG share, ULONG disposition, ULONG options, PVOID extended,
                                                       ULONG extendedLength);
extern "C" _CRTIMP int __cdecl fflush(FILE* stream);

enum { DIRECTORY_TRIES = 16, NAME_DIGITS = 8, NT_PREFIX_LENGTH = 4 };

static const NTSTATUS NAME_COLLISION = (NTSTATUS)0xC0000035L;   // STATUS_OBJECT_NAME_COLLISION

// What the run holds, reached through unfolded(&run).
struct RunFiles {
    // Null while nothing is held, so that the image carries no initialised
    // data; the file is held as a descriptor plus one.
    HANDLE heldDirectory;
    int heldFilePlusOne;
    HANDLE opened;   // the handle of the file last opened in the directory
    KeyedDigest writtenDigest;
    LibraryDigest contentDigest;   // the integrity record's digest
    BY_HANDLE_FILE_INFORMATION directoryMade;   // the identity of the run's directory
    // One draw of the system's random source: the digest's key, then the
    // directory's name for each try.
    unsigned char digestKey[DIGEST_KEY_SIZE];
    DWORD directoryNames[DIRECTORY_TRIES];
    // The library file's full path once the run has made it; empty before.
    wchar_t libraryPath[PATH_BUFFER_SIZE];
    // The run's directory as the kernel names it: "\??\" and the DOS
    // path, which directoryPathOf points into. The temporary directory is
    // asked for in its place, so it has room for the longest.
    wchar_t directoryNtPath[NT_PREFIX_LENGTH + LONG_PATH_SIZE];
};
static RunFiles run;
static_assert(offsetof(RunFiles, directoryNames) == offsetof(RunFiles, digestKey) + DIGEST_KEY_SIZE,
              "the key and the names are drawn in one call");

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

// The temporary directory with its closing backslash, in tempPath (room
// for LONG_PATH_SIZE characters); its length, or 0 when it cannot be had
// within TEMP_PATH_LIMIT.
static DWORD queryTempPath(wchar_t* tempPath)
{
    DWORD length = GetTempPathW(LONG_PATH_SIZE, tempPath);
    if (length > TEMP_PATH_LIMIT && length < LONG_PATH_SIZE)
        length = GetShortPathNameW(tempPath, tempPath, LONG_PATH_SIZE);
    return length <= TEMP_PATH_LIMIT ? length : 0;
}

// Creates (FILE_CREATE) or opens the object `name`, relative to `root`
// when it is not null, never through a reparse point. The status; `handle`
// is set on success.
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
    return NtCreateFile(handle, access | SYNCHRONIZE, &attributes, &status, 0, FILE_ATTRIBUTE_NORMAL, share,
                        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, 0, 0);
}

// 1 when `handle` is open on the object `known` describes, and that is no
// reparse point: the same volume and file index.
static int isObject(HANDLE handle, const BY_HANDLE_FILE_INFORMATION* known)
{
    BY_HANDLE_FILE_INFORMATION found;
    return GetFileInformationByHandle(handle, &found) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           found.dwVolumeSerialNumber == known->dwVolumeSerialNumber &&
           found.nFileIndexHigh == known->nFileIndexHigh && found.nFileIndexLow == known->nFileIndexLow;
}

// 1 when `path` names the object `known` describes, with no reparse point
// at the end of the path.
static int namesObject(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION* known)
{
    HANDLE named = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, 0);
    if (named == INVALID_HANDLE_VALUE)
        return 0;
    int same = isObject(named, known);
    CloseHandle(named);
    return same;
}

// Creates a directory of a new random name in the temporary directory and
// holds it from that moment. 1 on success, with the directory's path set.
static int makeDirectory(RunFiles* files)
{
    wchar_t* directoryPath = directoryPathOf(files);
    copyWide(files->directoryNtPath, L"\\??\\");   // its terminator goes where the path begins
    DWORD length = queryTempPath(directoryPath);
    if (length == 0)
        return 0;
    for (int tries = 0; tries < DIRECTORY_TRIES; tries++) {
        DWORD random = files->directoryNames[tries];
        for (int i = 0; i < NAME_DIGITS; i++, random >>= 4) {
            unsigned digit = random & 15;   // a lowercase hexadecimal digit
            directoryPath[length + i] = (wchar_t)(digit + (digit < 10 ? '0' : 'a' - 10));
        }
        directoryPath[length + NAME_DIGITS] = 0;
        NTSTATUS status = createObject(&files->heldDirectory, 0, files->directoryNtPath, FILE_LIST_DIRECTORY | FILE_TRAVERSE |
                                       FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                                       FILE_DIRECTORY_FILE);
        if (status == 0)
            return GetFileInformationByHandle(files->heldDirectory, &files->directoryMade);
        files->heldDirectory = 0;
        if (status != NAME_COLLISION)
            break;
    }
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
    files->opened = file;
    int descriptor = _open_osfhandle((intptr_t)file, _O_BINARY);
    if (descriptor < 0)
        CloseHandle(file);
    return descriptor;
}

// Marks what `handle` is open on for deletion when its last handle
// closes, or takes the mark off again; `handle` has the right to delete.
__attribute__((noinline)) static void markForDeletion(HANDLE handle, BOOLEAN deletion)
{
    FILE_DISPOSITION_INFO disposition = {deletion};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

FILE* createLibraryFile(uint32_t recordFlags)
{
    RunFiles* files = unfolded(&run);
    if (!SystemFunction036(files->digestKey, sizeof(files->digestKey) + sizeof(files->directoryNames)) ||
        !makeDirectory(files))
        return 0;
    startDigest(&files->writtenDigest, files->digestKey);
    startLibraryDigest(&files->contentDigest, recordFlags);
    int file = openInDirectory(files, GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_CREATE, 0);
    FILE* stream = 0;
    if (file >= 0) {
        copyWide(copyWide(files->libraryPath, directoryPathOf(files)), LIBRARY_NAME);   // the run made it
        markForDeletion(files->opened, TRUE);                                    // until it is whole
        stream = _fdopen(file, "wb");
        if (!stream)
            _close(file);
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
        addToLibraryDigest(&files->contentDigest, (const unsigned char*)stream->_base, count);
    }
}

// The only stream the stub writes is the library file: every byte of it
// leaves its buffer here or in holdLibraryFile.
int flushWriteBuffer(int value, FILE* stream)
{
    digestBufferedBytes(stream, unfolded(&run));
    return _flsbuf(value, stream);
}

// A whole file loses its mark for deletion before the handle it was
// written through closes; an incomplete one goes with that handle. The
// held handle may read and lets others only read.
int holdLibraryFile(FILE* written, uint64_t* content)
{
    RunFiles* files = unfolded(&run);
    digestBufferedBytes(written, files);
    uint64_t writtenValue = finishDigest(&files->writtenDigest);
    *content = finishLibraryDigest(&files->contentDigest);
    int complete = fflush(written) == 0 && !streamFailed(written);
    if (complete)
        markForDeletion(files->opened, FALSE);   // the handle it was written through
    // A close that failed would leave the handle that may write open, and
    // the hold, which shares no writing, then cannot be had.
    fclose(written);
    int held = complete ? openInDirectory(files, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0) : -1;
    if (held < 0)
        return 0;
    files->heldFilePlusOne = held + 1;
    KeyedDigest heldDigest;
    startDigest(&heldDigest, files->digestKey);
    return addDescriptorToDigest(&heldDigest, held) && finishDigest(&heldDigest) == writtenValue;
}

ModuleHandle loadLibraryFile(void)
{
    RunFiles* files = unfolded(&run);
    BY_HANDLE_FILE_INFORMATION held;
    if (!GetFileInformationByHandle(files->opened, &held) ||   // the held file's handle
        !namesObject(files->libraryPath, &held))
        return 0;
    return loadLibraryWide(files->libraryPath);
}

// Deletes the object `name` (relative to `root` when it is not null),
// itself and never what it may link to, when it is the one `known`
// describes, or whatever it is when `known` is null. What is still open
// without sharing deletion stays.
static void deleteObject(HANDLE root, const wchar_t* name, ULONG options, const BY_HANDLE_FILE_INFORMATION* known)
{
    HANDLE object;
    if (createObject(&object, root, name, DELETE | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options))
        return;
    if (!known || isObject(object, known))
        markForDeletion(object, TRUE);
    CloseHandle(object);
}

// Lets go of the file and, when the run made one, deletes what its name
// stands for in the held directory: a name in that directory alone, never
// what a link there may point to. Then the directory, once its handle is
// closed: opened again by its path, it is deleted only when that path
// still names the very directory the run made, and only when it is empty.
void removeLibraryFile(void)
{
    RunFiles* files = unfolded(&run);
    if (files->heldFilePlusOne)
        _close(files->heldFilePlusOne - 1);
    files->heldFilePlusOne = 0;
    if (files->heldDirectory) {
        if (files->libraryPath[0])
            deleteObject(files->heldDirectory, LIBRARY_NAME + 1, FILE_NON_DIRECTORY_FILE, 0);
        CloseHandle(files->heldDirectory);
        deleteObject(0, files->directoryNtPath, FILE_DIRECTORY_FILE, &files->directoryMade);
    }
    files->heldDirectory = 0;
    files->libraryPath[0] = 0;
}
