// The kind of failure an errno value stands for, with the C library's text
// for it; the same on every host.
#include "host/file_failure.h"

#include <errno.h>
#include <string.h>

FileFailure errnoFileFailure(int cause)
{
    if (cause == 0)
        cause = EIO;
    FileFailure failure;
    failure.systemText = strerror(cause);
    switch (cause) {
    case ENOENT:
        failure.kind = FILE_FAILURE_NOT_FOUND;
        break;
    case ENOTDIR:
        failure.kind = FILE_FAILURE_FOLDER_MISSING;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        failure.kind = FILE_FAILURE_ACCESS_DENIED;
        break;
    case ETXTBSY:
    case EBUSY:
        failure.kind = FILE_FAILURE_IN_USE;
        break;
    case ENOSPC:
        failure.kind = FILE_FAILURE_DISK_FULL;
        break;
    default:
        break;
    }
    return failure;
}
