// The installer-author tests' helpers; see installed_tree.h.
#include "tests/support/installed_tree.h"

#include <ftw.h>

#include <gtest/gtest.h>

std::string sourceDirectory() { return QEL_SOURCE_DIR; }
std::string buildDirectory() { return QEL_BUILD_DIR; }
std::string cmakeCommand() { return QEL_CMAKE_COMMAND; }
std::string cpackCommand() { return QEL_CPACK_COMMAND; }

ProcessResult runOrFail(const std::vector<std::string>& arguments, const std::vector<std::string>& environment)
{
    ProcessResult result = runProcess(arguments, environment);
    std::string command;
    for (const std::string& argument : arguments)
        command += argument + " ";
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output << result.errors;
    return result;
}

void installTree(const std::string& prefix)
{
    runOrFail({cmakeCommand(), "--install", buildDirectory(), "--prefix", prefix});
}

static std::vector<std::string>* collected;

static int collect(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_F)
        collected->push_back(path);
    return 0;
}

std::vector<std::string> filesUnder(const std::string& directory)
{
    std::vector<std::string> files;
    collected = &files;
    nftw(directory.c_str(), collect, 16, FTW_PHYS);
    collected = nullptr;
    return files;
}

bool startsWith(const Bytes& bytes, const Bytes& prefix)
{
    return !prefix.empty() && bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool windowsBuildsPresent()
{
    for (int bits : {32, 64})
        if (!fileExists(mingwDirectory(bits) + "/qelsetup.exe") ||
            !fileExists(mingwDirectory(bits) + "/samples/sample_setup.dll"))
            return false;
    return true;
}
