// The extraction harnesses' scratch directory; see package_scratch.h.
#include "fuzz/package_scratch.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static std::string scratchDirectory;

static void removeScratchDirectory()
{
    rmdir(scratchDirectory.c_str());
}

std::string writeScratchPackage(const char* pattern, const uint8_t* data, size_t size, std::string* directory)
{
    if (scratchDirectory.empty()) {
        std::string made = pattern;
        if (!mkdtemp(&made[0]))
            abort();
        scratchDirectory = made;
        atexit(removeScratchDirectory);
    }
    *directory = scratchDirectory;
    std::string package = scratchDirectory + "/setup.exe";
    FILE* out = fopen(package.c_str(), "wb");
    if (!out || (size && fwrite(data, 1, size, out) != size) || fclose(out) != 0)
        abort();
    return package;
}

void clearScratchPackage(const std::string& package)
{
    unlink(package.c_str());
    if (rmdir(scratchDirectory.c_str()) != 0 || mkdir(scratchDirectory.c_str(), 0700) != 0)
        abort();   // anything else left in the temporary directory
}
