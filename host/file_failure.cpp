// File failures on POSIX: errno says it all.
#include "host/file_failure.h"

#include <errno.h>

FileFailure lastFileFailure()
{
    return errnoFileFailure(errno);
}
