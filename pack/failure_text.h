// qelpack's words for a file it could not open, read or write: what went
// wrong and what to do about it, the same on every host, then the system's
// own text in parentheses. A failure of no common kind gives the system's
// text alone.
#ifndef QEL_FAILURE_TEXT_H
#define QEL_FAILURE_TEXT_H

#include <string>

#include "host/file_failure.h"

enum FileUse { FILE_FOR_READING, FILE_FOR_WRITING };

// "cannot VERB PATH: WHAT; WHAT TO DO (the system says: TEXT)". A file
// not found whose folder is missing is reported as the missing folder.
std::string fileFailureText(const std::string& verb, const std::string& path, FileUse use,
                            const FileFailure& failure);

#endif
