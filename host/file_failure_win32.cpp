// File failures on Windows. The C runtime folds several of the system's
// error codes into one errno (a file held open by another program and a
// file one may not write both become EACCES), so the code GetLastError
// gives is read first; errno serves where no Win32 call failed (a failed
// write through a FILE stream leaves only errno to go by).
#include "host/file_failure.h"

#include <errno.h>
#include <windows.h>

#include "host/windows_text.h"

static FileFailureKind kindOfCode(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return FILE_FAILURE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
        return FILE_FAILURE_FOLDER_MISSING;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FILE_FAILURE_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return FILE_FAILURE_IN_USE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FILE_FAILURE_DISK_FULL;
    default:
        return FILE_FAILURE_OTHER;
    }
}

FileFailure lastFileFailure()
{
    int cause = errno;
    DWORD code = GetLastError();
    if (code == ERROR_SUCCESS)
        return errnoFileFailure(cause);
    FileFailure failure;
    failure.kind = kindOfCode(code);
    failure.systemText = systemErrorText(code);
    return failure;
}
