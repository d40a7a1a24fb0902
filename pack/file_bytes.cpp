// Whole-file reads for qelpack, and the helpers file_bytes.h names.
#include "pack/file_bytes.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "host/host_files.h"
#include "pack/failure_text.h"

bool readStreamBytes(FILE* stream, std::vector<unsigned char>* bytes)
{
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
