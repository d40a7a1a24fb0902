// Why a call on a file failed, as the host reports it: the common causes
// sorted into the few kinds qelpack explains in its own words, the same on
// every host, and the system's own text for it, which differs from host to
// host and goes after qelpack's words.
#ifndef QEL_FILE_FAILURE_H
#define QEL_FILE_FAILURE_H

#include <string>

enum FileFailureKind {
    FILE_FAILURE_OTHER,
    FILE_FAILURE_NOT_FOUND,        // no file of that name
    FILE_FAILURE_FOLDER_MISSING,   // a folder on the path does not exist
    FILE_FAILURE_ACCESS_DENIED,    // permissions, a read-only file or file system
    FILE_FAILURE_IN_USE,           // another program holds the file
    FILE_FAILURE_DISK_FULL
};

struct FileFailure {
    FileFailureKind kind = FILE_FAILURE_OTHER;
    std::string systemText;
};

// The failure of the file call that has just failed: errno on POSIX; on
// Windows the system's error code where the call set one (a sharing
// violation, which the C runtime reports as EACCES, stays apart), errno
// otherwise. Read it before any other call.
FileFailure lastFileFailure();

// The failure an errno value stands for (EIO for 0, so a failure never
// reads as a success).
FileFailure errnoFileFailure(int cause);

#endif
