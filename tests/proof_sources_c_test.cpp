// The sources the Frama-C proof analyses (proof/run.sh) are C as well as
// C++: each expander source and each source of the package's reading
// compiles as C11, built for speed and built for size, with the project's
// include path; and proof/run.sh analyses every one of them (every source
// under expand/ among them), so the proof cannot drift from what the stub
// runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

std::string sourceDirectory() { return QEL_SOURCE_DIR; }

std::vector<std::string> expanderSources()
{
    std::vector<std::string> sources;
    for (const std::string& name : directoryEntries(sourceDirectory() + "/expand")) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cpp") == 0)
            sources.push_back("expand/" + name);
    }
    std::sort(sources.begin(), sources.end());
    return sources;
}

// The expander's sources and those the stub reads a package through, from
// its opening to the library file's close.
std::vector<std::string> analysedSources()
{
    std::vector<std::string> sources = expanderSources();
    for (const char* source : {"package/package_trailer.cpp", "package/package_reading.cpp",
                               "package/payload_reading.cpp", "package/payload_extraction.cpp"})
        sources.push_back(source);
    return sources;
}

TEST(ProofSources, EachAnalysedSourceCompilesAsC)
{
    std::vector<std::string> sources = analysedSources();
    ASSERT_GE(sources.size(), 8u);
    for (const char* build : {"-O2", "-Os"}) {
        for (const std::string& source : sources) {
            ProcessResult result = runProcess({QEL_C_COMPILER, "-x", "c", "-std=c11", "-D_POSIX_C_SOURCE=200809L",
                                               "-pedantic-errors", "-Werror=implicit-function-declaration", build,
                                               "-fsyntax-only", "-I", sourceDirectory(),
                                               sourceDirectory() + "/" + source});
            EXPECT_EQ(result.status, 0) << source << " " << build << ":\n" << result.errors;
        }
    }
}

TEST(ProofSources, TheProofAnalysesEveryAnalysedSource)
{
    std::string runner = readText(sourceDirectory() + "/proof/run.sh");
    for (const std::string& source : analysedSources())
        EXPECT_NE(runner.find(" " + source), std::string::npos) << source << " is not in proof/run.sh";
}

}  // namespace
