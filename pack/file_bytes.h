// Whole-file and whole-stream reads for qelpack, with a reason on failure,
// and the message helper its readers share.
#ifndef QEL_FILE_BYTES_H
#define QEL_FILE_BYTES_H

#include <stdio.h>

#include <string>
#include <vector>

// Appends every byte left in `stream`; false when reading failed.
bool readStreamBytes(FILE* stream, std::vector<unsigned char>* bytes);

bool readFileBytes(const std::string& path, std::vector<unsigned char>* bytes, std::string* error);

// "cannot read PATH: CAUSE" (see failure_text.h) for the errno `cause`
// (EIO when it is 0, so a failure never reads as a success).
std::string readFailure(const std::string& path, int cause);

#endif
