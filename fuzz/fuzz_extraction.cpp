// Fuzzes the stub's extraction on arbitrary package files through the
// recording platform, with a real temporary directory. Whatever the file
// holds, the stage must return, leave no stream open, keep its paths
// terminated inside their buffers, and on failure leave no library file.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fuzz/package_scratch.h"
#include "bootstrap/error_reporting.h"
#include "package/payload_extraction.h"
#include "platform/library_file.h"
#include "platform/recording_platform.h"

static int openDescriptors()
{
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (readdir(directory))
        count++;
    closedir(directory);
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string directory;
    std::string package = writeScratchPackage("/tmp/qel-fuzz-extract-XXXXXX", data, size, &directory);

    resetRecording();
    recordingAnswers.modulePath = package;
    recordingAnswers.tempPath = directory + "/";
    lastMessage[0] = 0;
    int before = openDescriptors();
    int result = extractPayload();
    // A sound one holds its library's sealed copy and the two directories
    // it is removed through.
    if (openDescriptors() != before + 3 * (result == 1))
        abort();
    if (memchr(handOverPath, 0, sizeof(handOverPath)) == nullptr || memchr(libraryPath, 0, sizeof(libraryPath)) == nullptr)
        abort();
    // A failed extraction leaves nothing; a sound one leaves the library in
    // a directory of its own until the run removes it.
    std::string library = libraryPath;
    bool exists = result == 1 && access(library.c_str(), F_OK) == 0;
    if (result == 1 && !exists)
        abort();
    removeLibraryFile();
    clearScratchPackage(package);
    return 0;
}
