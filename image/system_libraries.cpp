// The set of system DLLs, read from its data file, and the look-up in it.
#include "image/system_libraries.h"

#include <string.h>

namespace {

const char* const SYSTEM_LIBRARIES[] = {
#include "image/system_libraries.inc"
};

const char* const API_SET_PREFIXES[] = {"api-ms-win-", "ext-ms-win-"};

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lower;
}

} // namespace

bool isSystemLibrary(const std::string& name)
{
    std::string lower = lowerCase(name);
    for (const char* prefix : API_SET_PREFIXES)
        if (lower.compare(0, strlen(prefix), prefix) == 0)
            return true;
    for (const char* known : SYSTEM_LIBRARIES)
        if (lower == known)
            return true;
    return false;
}

size_t systemLibraryCount()
{
    return sizeof SYSTEM_LIBRARIES / sizeof SYSTEM_LIBRARIES[0];
}

std::vector<std::string> nonSystemLibraries(const std::vector<std::string>& imports)
{
    std::vector<std::string> others;
    for (const std::string& name : imports)
        if (!isSystemLibrary(name))
            others.push_back(name);
    return others;
}
