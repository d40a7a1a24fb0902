// Whole-file reads for qelpack, and the helpers file_bytes.h names.
#include "pack/file_bytes.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "host/host_files.h"
#include "pack/failure_text.h"

// Makes room in `bytes` for the rest of a seekable stream at once: grown
// chunk by chunk, the vector would take up to twice the file's size, and
// three times while it moves to a larger block. false when the stream
// could not be put back where it stood (errno tells why): a read from
// there on would miss what lies before.
static bool reserveRest(FILE* stream, std::vector<unsigned char>* bytes)
{
    long at = ftell(stream);
    if (at < 0 || fseek(stream, 0, SEEK_END) != 0)
        return at < 0 || fseek(stream, at, SEEK_SET) == 0;
    long end = ftell(stream);
    if (fseek(stream, at, SEEK_SET) != 0)
        return false;
    if (end > at)
        bytes->reserve(bytes->size() + (size_t)(end - at));
    return true;
}

bool readStreamBytes(FILE* stream, std::vector<unsigned char>* bytes)
{
    if (!reserveRest(stream, bytes))
        return false;
    unsigned char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), stream)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + count);
    return ferror(stream) == 0;
}

bool readFileBytes(const std::string& path, std::vector<unsigned char>* bytes, std::string* error)
{
    FILE* stream = openFile(path, "rb");
    if (!stream) {
        *error = fileFailureText("open", path, FILE_FOR_READING, lastFileFailure());
        return false;
    }
    bytes->clear();
    bool failed = !readStreamBytes(stream, bytes);
    int cause = errno;
    fclose(stream);
    if (failed) {
        *error = readFailure(path, cause);
        return false;
    }
    return true;
}

std::string readFailure(const std::string& path, int cause)
{
    return fileFailureText("read", path, FILE_FOR_READING, errnoFileFailure(cause));
}
