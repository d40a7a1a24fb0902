// qelpack build without --codec keeps, for each library, the smallest of
// the forms the stub reads: LZSS, LZMA, or the library stored as it is; and
// says which, in its summary and in info. --codec still takes one codec.
//
// The sizes to meet are those of the same library built with each codec
// forced (a forced codec that would enlarge the library stores it), so the
// test holds whichever form wins; the libraries are chosen so that each
// form does once: code (LZMA with branches apart), 50 bytes of a repeated
// word (LZSS, whose stream carries the least besides the bytes) and a
// 6-byte one (stored).
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_support.h"

namespace {

struct Built {
    long long size = 0;
    std::string form;      // as info names it
    std::string summary;   // build's line about the library
};

Built build(const std::string& library, const std::string& package, const std::vector<std::string>& extra)
{
    std::vector<std::string> arguments = {"build", "--stub", nativeStubPath(), "--library", library, "--force",
                                          "-o", package};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    ProcessResult built = runQelpack(arguments);
    EXPECT_EQ(built.status, 0) << built.errors;
    Built result;
    result.size = fileSize(package);
    for (const std::string& line : linesOf(built.output))
        if (line.find("  library") == 0)
            result.summary = line;
    for (const std::string& line : linesOf(runQelpack({"info", package}).output))
        if (line.compare(0, 8, "payload ") == 0)
            result.form = line.substr(line.find_last_of(' ') + 1);
    return result;
}

TEST(CodecChoice, BuildKeepsTheSmallestFormAndSaysWhich)
{
    ScratchDirectory scratch;
    Bytes code = readBytes(nativeSamplePath("recording_setup"));
    std::string words;
    while (words.size() < 50)
        words += "Setup ";
    Bytes repeated(words.begin(), words.begin() + 50), word(words.begin(), words.begin() + 6);
    struct Case {
        const char* name;
        Bytes library;
    };
    std::vector<std::string> seen;
    for (const Case& c : {Case{"code", code}, Case{"repeated", repeated}, Case{"word", word}}) {
        SCOPED_TRACE(c.name);
        std::string library = scratch.file(std::string(c.name) + ".so");
        writeBytes(library, c.library);
        Built lzss = build(library, scratch.file("lzss"), {"--codec", "lzss"});
        Built lzma = build(library, scratch.file("lzma"), {"--codec", "LZMA"});
        Built chosen = build(library, scratch.file("chosen"), {});
        EXPECT_EQ(chosen.size, std::min(lzss.size, lzma.size));
        EXPECT_EQ(chosen.form, lzss.size <= lzma.size ? lzss.form : lzma.form);
        if (chosen.form != "stored") {
            EXPECT_NE(chosen.summary.find(", " + chosen.form + ", optimal, the smaller of lzss and lzma)"),
                      std::string::npos)
                << chosen.summary;
        } else {
            EXPECT_NE(chosen.summary.find("stored as it is (neither lzss nor lzma would make it smaller)"),
                      std::string::npos)
                << chosen.summary;
        }
        EXPECT_NE(lzss.summary.find("lzss"), std::string::npos) << lzss.summary;
        EXPECT_EQ(lzss.summary.find("the smaller"), std::string::npos) << lzss.summary;
        seen.push_back(chosen.form);
        printf("%s: lzss %lld, lzma %lld, chosen %s (%lld bytes)\n", c.name, lzss.size, lzma.size,
               chosen.form.c_str(), chosen.size);
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"lzma-branches", "lzss", "stored"})) << "not every form was chosen once";
}

}  // namespace
