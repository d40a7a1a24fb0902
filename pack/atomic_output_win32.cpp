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

#include "host/windows_text.h"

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
// with the reason when it cannot. Others may read it (extract reads what it
// wrote back through the digest) but not write it.
static HANDLE createTemporaryFile(const std::string& path, std::string* temporaryPath, std::string* reason)
{
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++) {
        std::string candidate = path + ".qelpack-" + freshSuffix();
        HANDLE file = CreateFileW(wideFromUtf8(candidate).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *temporaryPath = candidate;
            return file;
        }
        DWORD failure = GetLastError();
        if (failure != ERROR_FILE_EXISTS && failure != ERROR_ALREADY_EXISTS) {
            *reason = systemErrorText(failure);
            return INVALID_HANDLE_VALUE;
        }
    }
    *reason = "every name tried is taken";
    return INVALID_HANDLE_VALUE;
}

bool openAtomicOutput(AtomicOutput* output, const std::string& path, mode_t mode, std::string* error)
{
    output->finalPath = path;
    output->mode = mode;
    std::string reason;
    HANDLE file = createTemporaryFile(path, &output->temporaryPath, &reason);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "cannot create a temporary file beside " + path + ": " + reason;
        return false;
    }
    int descriptor = _open_osfhandle((intptr_t)file, _O_BINARY | _O_WRONLY);
    output->stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (!output->stream) {
        *error = "cannot open " + output->temporaryPath + ": " + strerror(errno);
        if (descriptor < 0)
            CloseHandle(file);
        else
            _close(descriptor);
        DeleteFileW(wideFromUtf8(output->temporaryPath).c_str());
        output->temporaryPath.clear();
        return false;
    }
    return true;
}

bool commitAtomicOutput(AtomicOutput* output, std::string* error)
{
    FILE* stream = output->stream;
    output->stream = nullptr;
    std::string reason;
    if (ferror(stream) || fflush(stream) != 0)
        reason = strerror(errno ? errno : EIO);
    if (reason.empty() && syncOutputs && !FlushFileBuffers((HANDLE)_get_osfhandle(_fileno(stream))))
        reason = systemErrorText(GetLastError());
    if (fclose(stream) != 0 && reason.empty())
        reason = strerror(errno ? errno : EIO);
    std::wstring temporary = wideFromUtf8(output->temporaryPath);
    if (reason.empty() && !MoveFileExW(temporary.c_str(), wideFromUtf8(output->finalPath).c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        reason = systemErrorText(GetLastError());
    if (!reason.empty()) {
        *error = "cannot write " + output->finalPath + ": " + reason;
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
        DeleteFileW(wideFromUtf8(output->temporaryPath).c_str());
}
