// Temporary-file-and-rename output for qelpack on Windows. The temporary
// file is created beside the destination under a fresh name, exclusively
// (CREATE_NEW: nothing that stands there is opened), and moved over the
// destination with MoveFileExW once it is whole. The move is made
// write-through; with syncOutputs the file's data is flushed first. A
// Windows file has no mode bits: the mode asked for plays no part.
#include "pack/atomic_output.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <windows.h>

#include "host/file_failure.h"
#include "host/windows_path.h"
#include "pack/digested_output.h"
#include "pack/failure_text.h"

bool syncOutputs = false;

enum { NAME_ATTEMPTS = 100 };

// Six letters and digits that differ from run to run and from call to call.
static std::string freshSuffix()
{
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long state;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    state = state * 6364136223846793005ULL + (unsigned long long)counter.QuadPart + GetCurrentProcessId() +
            1442695040888963407ULL;
    std::string suffix;
    unsigned long long bits = state >> 16;
    for (int i = 0; i < 6; i++, bits /= 36)
        suffix += LETTERS[bits % 36];
    return suffix;
}

// Creates the temporary file under a name no file has; INVALID_HANDLE_VALUE
// with the failure when it cannot. Others may read it but not write it.
static HANDLE createTemporaryFile(const std::string& path, std::string* temporaryPath, FileFailure* failure)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        std::string candidate = path + ".qelpack-" + freshSuffix();
        HANDLE file = CreateFileW(win32Path(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *temporaryPath = candidate;
            return file;
        }
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
            *failure = lastFileFailure();
            return INVALID_HANDLE_VALUE;
        }
    }
    failure->kind = FILE_FAILURE_OTHER;
    failure->systemText = "every temporary name tried beside it is taken";
    return INVALID_HANDLE_VALUE;
}

bool openAtomicOutput(AtomicOutput* output, const std::string& path, mode_t mode, OutputStreamKind kind,
                      std::string* error, uint32_t recordFlags)
{
    output->finalPath = path;
    output->mode = mode;
    FileFailure failure;
    HANDLE file = createTemporaryFile(path, &output->temporaryPath, &failure);
    if (file == INVALID_HANDLE_VALUE) {
        *error = fileFailureText("write", path, FILE_FOR_WRITING, failure);
        return false;
    }
    int descriptor = _open_osfhandle((intptr_t)file, _O_BINARY | _O_WRONLY);
    output->descriptor = descriptor;
    if (descriptor >= 0)
        output->stream = kind == DIGESTED_OUTPUT ? openDigestedOutput(descriptor, recordFlags) : _fdopen(descriptor, "wb");
    if (!output->stream) {
        *error = "cannot open " + output->temporaryPath + ": " + strerror(errno);
        if (descriptor < 0)
            CloseHandle(file);
        else
            _close(descriptor);
        DeleteFileW(win32Path(output->temporaryPath).c_str());
        output->temporaryPath.clear();
        return false;
    }
    return true;
}

// True when another program holds `path` open without letting it be
// replaced: asking to delete it is then a sharing violation. Windows
// reports the failed replacement itself as "access denied".
static bool heldByAnotherProgram(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// Moves the whole temporary file over the destination; false with the
// failure.
static bool moveIntoPlace(const std::wstring& temporary, const std::wstring& destination, FileFailure* failure)
{
    if (MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *failure = lastFileFailure();
    if (failure->kind == FILE_FAILURE_ACCESS_DENIED && heldByAnotherProgram(destination))
        failure->kind = FILE_FAILURE_IN_USE;
    return false;
}

bool commitAtomicOutput(AtomicOutput* output, std::string* error)
{
    FILE* stream = output->stream;
    output->stream = nullptr;
    FileFailure failure;
    bool written = !ferror(stream) && fflush(stream) == 0;
    if (!written)
        failure = errnoFileFailure(errno);
    if (written && syncOutputs && !FlushFileBuffers((HANDLE)_get_osfhandle(output->descriptor))) {
        written = false;
        failure = lastFileFailure();
    }
    if (fclose(stream) != 0 && written) {
        written = false;
        failure = errnoFileFailure(errno);
    }
    std::wstring temporary = win32Path(output->temporaryPath);
    if (written)
        written = moveIntoPlace(temporary, win32Path(output->finalPath), &failure);
    if (!written) {
        *error = fileFailureText("write", output->finalPath, FILE_FOR_WRITING, failure);
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

void abandonAtomicOutput(AtomicOutput* output)
{
    if (output->stream)
        fclose(output->stream);
    output->stream = nullptr;
    if (!output->temporaryPath.empty())
        DeleteFileW(win32Path(output->temporaryPath).c_str());
}
