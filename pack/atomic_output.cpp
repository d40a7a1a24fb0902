// Temporary-file-and-rename output for qelpack, synced only on request.
#include "pack/atomic_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/file_failure.h"
#include "host/host_paths.h"
#include "pack/digested_output.h"
#include "pack/failure_text.h"

bool syncOutputs = false;

static mode_t currentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Commits the rename itself to disk; 0, or the errno of the failed step.
static int syncDirectory(const std::string& directory)
{
    int descriptor = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    int failure = fsync(descriptor) != 0 ? errno : 0;
    close(descriptor);
    return failure;
}

bool openAtomicOutput(AtomicOutput* output, const std::string& path, mode_t mode, OutputStreamKind kind,
                      std::string* error, uint32_t recordFlags)
{
    output->finalPath = path;
    output->mode = mode;
    std::string pattern = path + ".qelpack-XXXXXX";
    int descriptor = mkstemp(&pattern[0]);
    if (descriptor < 0) {
        *error = fileFailureText("write", path, FILE_FOR_WRITING, lastFileFailure());
        return false;
    }
    output->temporaryPath = pattern;
    output->descriptor = descriptor;
    output->stream = kind == DIGESTED_OUTPUT ? openDigestedOutput(descriptor, recordFlags) : fdopen(descriptor, "wb");
    if (!output->stream) {
        *error = "cannot open " + pattern + ": " + strerror(errno);
        close(descriptor);
        unlink(pattern.c_str());
        return false;
    }
    return true;
}

bool commitAtomicOutput(AtomicOutput* output, std::string* error)
{
    FILE* stream = output->stream;
    output->stream = nullptr;
    bool written = !ferror(stream) && fflush(stream) == 0;
    int savedErrno = errno;
    if (written && fchmod(output->descriptor, output->mode & ~currentUmask()) != 0) {
        written = false;
        savedErrno = errno;
    }
    if (written && syncOutputs && fsync(output->descriptor) != 0) {
        written = false;
        savedErrno = errno;
    }
    if (fclose(stream) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (written && rename(output->temporaryPath.c_str(), output->finalPath.c_str()) != 0) {
        written = false;
        savedErrno = errno;
    }
    if (!written) {
        *error = fileFailureText("write", output->finalPath, FILE_FOR_WRITING, errnoFileFailure(savedErrno));
        unlink(output->temporaryPath.c_str());
        return false;
    }
    if (syncOutputs) {
        std::string directory = parentDirectory(output->finalPath);
        int failure = syncDirectory(directory);
        if (failure) {
            *error = output->finalPath + " is written in full, but its directory " + directory +
                     " cannot be synced (" + strerror(failure) + "): a crash could still lose it";
            return false;
        }
    }
    return true;
}

void abandonAtomicOutput(AtomicOutput* output)
{
    if (output->stream)
        fclose(output->stream);
    output->stream = nullptr;
    if (!output->temporaryPath.empty())
        unlink(output->temporaryPath.c_str());
}
