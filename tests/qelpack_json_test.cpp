// qelpack info --json and verify --json, read back by a real JSON parser
// (Python's): the fields and their values (the integrity record's too), the
// name's escaping, verify's findings and notes, and the exit statuses,
// which are those of the text output.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Arguments;


// The parsed object written again with sorted keys, or the parser's error.
std::string parsed(const std::string& json)
{
    ProcessResult result = runProcess(
        {"/usr/bin/python3", "-c", "import json, sys; print(json.dumps(json.loads(sys.argv[1]), sort_keys=True))", json});
    return result.status == 0 ? result.output : "unparsable: " + json + result.errors;
}

TEST(QelpackJson, InfoGivesTheTrailerAndTheName)
{
    ScratchDirectory scratch;
    std::string library = nativeSamplePath("sample_setup");
    // A quote, a tab and a byte from 0x80 up: build refuses such a name,
    // but a package made otherwise may hold any of them.
    std::string odd = "Setup \"1\"\t\xE9.Qel";
    struct Case {
        Arguments name;
        std::string expected;   // the name as Python writes it back
    };
    for (const Case& c : std::vector<Case>{{{"--name", "Setup1.Qel"}, "\"Setup1.Qel\""},
                                          {{}, "null"},
                                          {{"--name", odd}, "\"Setup \\\"1\\\"\\t\\u00e9.Qel\""}}) {
        std::string package = scratch.file("pkg");
        Arguments build = {"build", "--library", library, "-o", package};
        build.insert(build.end(), c.name.begin(), c.name.end());
        // build refuses the odd name; a package of the format's own layout,
        // with no integrity record, carries it.
        bool planted = !c.name.empty() && c.name[1] == odd;
        if (!planted)
            ASSERT_EQ(runQelpack(build).status, 0);
        else
            writeBytes(package, packageBytes(readBytes(nativeStubPath()), readBytes(library), odd.c_str()));
        Bytes bytes = readBytes(package);
        ProcessResult text = runQelpack({"info", package});
        ProcessResult json = runQelpack({"info", "--json", package});
        ASSERT_EQ(json.status, 0) << json.errors;
        EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 1) << "one line: " << json.output;

        // Every number as the text output gives it.
        auto field = [&](const std::string& name) {
            size_t at = text.output.find(name);
            return text.output.substr(at + 15, text.output.find('\n', at) - at - 15);
        };
        std::string record = planted ? "null" : "{\"flags\": 0, \"imageDigest\": \"" + field("image digest") +
                             "\", \"libraryDigest\": \"" + field("library digest") +
                             "\", \"librarySize\": " + std::to_string(readBytes(library).size()) +
                             ", \"recordDigest\": \"" + field("record digest") + "\"}";
        std::string expected = "{\"certificateTable\": null, \"codec\": \"lzss\", \"fileSize\": " + std::to_string(bytes.size()) + ", \"name\": " + c.expected +
                               ", \"nameOffset\": " + field("nameOffset") + ", \"payloadEnd\": " + field("payloadEnd") +
                               ", \"payloadOffset\": " + field("payloadOffset") + ", \"record\": " + record +
                               ", \"reserved\": 0, \"signature\": \"QelSetup\"}\n";
        EXPECT_EQ(parsed(json.output), expected);
    }
    ProcessResult notPackage = runQelpack({"info", "--json", library});
    EXPECT_EQ(notPackage.status, 1);
    EXPECT_EQ(notPackage.output, "");
}

TEST(QelpackJson, VerifyGivesSoundnessAndTheFindings)
{
    ScratchDirectory scratch;
    std::string package = scratch.file("pkg");
    buildPackage(nativeStubPath(), nativeSamplePath("sample_setup"), package);
    ProcessResult sound = runQelpack({"verify", "--json", package});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(parsed(sound.output), "{\"findings\": [], \"notes\": [], \"sound\": true}\n");

    // A package without the integrity record is noted, and still sound.
    writeBytes(scratch.file("old"), packageBytes(readBytes(nativeStubPath()),
                                                 readBytes(nativeSamplePath("sample_setup")), nullptr));
    ProcessResult old = runQelpack({"verify", "--json", scratch.file("old")});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(parsed(old.output), "{\"findings\": [], \"notes\": [\"has no integrity record (built by an older "
                                  "qelpack or another writer)\"], \"sound\": true}\n");
    ProcessResult oldInfo = runQelpack({"info", "--json", scratch.file("old")});
    EXPECT_NE(parsed(oldInfo.output).find("\"record\": null"), std::string::npos) << oldInfo.output;

    TrailerEdit edit;
    edit.reserved = 7;
    edit.payloadEnd = 3;
    editTrailer(package, edit);
    ProcessResult text = runQelpack({"verify", package});
    ProcessResult damaged = runQelpack({"verify", "--json", package});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(text.status, 1);
    // The same findings as the text output, in its order.
    std::string findings;
    for (size_t at = 0; at < text.output.size();) {
        size_t end = text.output.find('\n', at);
        std::string line = text.output.substr(at, end - at);
        findings += (findings.empty() ? "\"" : ", \"") + line.substr(package.size() + 2) + "\"";
        at = end + 1;
    }
    EXPECT_NE(findings.find("reserved field holds 7"), std::string::npos) << findings;
    EXPECT_EQ(parsed(damaged.output), "{\"findings\": [" + findings + "], \"notes\": [], \"sound\": false}\n");

    ProcessResult notPackage = runQelpack({"verify", "--json", nativeStubPath()});
    EXPECT_EQ(notPackage.status, 1);
    EXPECT_NE(parsed(notPackage.output).find("\"sound\": false"), std::string::npos) << notPackage.output;
    EXPECT_NE(notPackage.output.find("not a package"), std::string::npos);
}

} // namespace
