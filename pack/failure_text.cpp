// The words of failure_text.h.
#include "pack/failure_text.h"

#include "host/host_files.h"
#include "host/host_paths.h"

namespace {

// What went wrong and what to do, for a failure of a common kind; "" for
// any other.
std::string explanation(const std::string& path, FileUse use, FileFailureKind kind)
{
    bool writing = use == FILE_FOR_WRITING;
    switch (kind) {
    case FILE_FAILURE_NOT_FOUND:
        return "there is no such file; check its name and its folder";
    case FILE_FAILURE_FOLDER_MISSING:
        return "the folder " + parentDirectory(path) + " does not exist; " +
               (writing ? "create it first, or give a path in a folder that exists" : "check the path");
    case FILE_FAILURE_ACCESS_DENIED:
        return writing ? "access is denied; check that you may write to that folder and that the file is not "
                         "read-only"
                       : "access is denied; check that you may read the file";
    case FILE_FAILURE_IN_USE:
        return "the file is in use by another program; close it there (or wait until that program ends) and "
               "run qelpack again";
    case FILE_FAILURE_DISK_FULL:
        return "the disk is full; free some space, or write elsewhere, and run qelpack again";
    default:
        return "";
    }
}

} // namespace

std::string fileFailureText(const std::string& verb, const std::string& path, FileUse use,
                            const FileFailure& failure)
{
    FileFailureKind kind = failure.kind;
    if (kind == FILE_FAILURE_NOT_FOUND && !isDirectory(parentDirectory(path)))
        kind = FILE_FAILURE_FOLDER_MISSING;
    std::string words = explanation(path, use, kind);
    std::string text = "cannot " + verb + " " + path + ": ";
    if (words.empty())
        return text + failure.systemText;
    return text + words + " (the system says: " + failure.systemText + ")";
}
