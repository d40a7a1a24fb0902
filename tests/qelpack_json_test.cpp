// qelpack info --json and verify --json, read back by a real JSON parser
// (Python's): the fields and their values (the integrity record's too), the
// name read back as the characters it holds (beyond the BMP too) and its
// exact bytes when it is not UTF-8, verify's verdict, findings, notes, what
// it checked and the stub it knows, and the exit statuses, which are those
// of the text output (3 when verify cannot vouch for the package).
#include <algorithm>

#include <gtest/gtest.h>

#include "pack/integrity_record.h"
#include "pack/stub_identity.h"
#include "package/package_format.h"
#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Arguments;


// The parsed object written again with sorted keys, its strings in UTF-8,
// or the parser's error.
std::string parsed(const std::string& json)
{
    ProcessResult result = runProcess({"/usr/bin/python3", "-c",
                                       "import json, sys; sys.stdout.buffer.write(json.dumps(json.loads(sys.argv[1]), "
                                       "sort_keys=True, ensure_ascii=False).encode() + b'\\n')",
                                       json});
    return result.status == 0 ? result.output : "unparsable: " + json + result.errors;
}

std::string hexDigits(const std::string& bytes)
{
    std::string hex;
    for (unsigned char c : bytes) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}

TEST(QelpackJson, InfoGivesTheTrailerAndTheName)
{
    ScratchDirectory scratch;
    std::string library = nativeSamplePath("sample_setup");
    struct Case {
        std::string name;       // the stored name; none when empty
        bool planted;           // written with the format's own layout: build refuses the name
        std::string expected;   // the name as the parser reads it, in UTF-8
    };
    const std::string replacement = "\xEF\xBF\xBD";   // U+FFFD
    for (const Case& c : std::vector<Case>{
             {"Setup1.Qel", false, "\"Setup1.Qel\""},
             {"", false, "null"},
             // Cyrillic, and a character beyond U+FFFF (a surrogate pair).
             {"\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0.Qel", true,
              "\"\xD0\xA3\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBA\xD0\xB0.Qel\""},
             {"Setup\xF0\x9F\x98\x80.Qel", true, "\"Setup\xF0\x9F\x98\x80.Qel\""},
             // A quote, a tab, a byte no UTF-8 sequence starts with and a
             // truncated sequence: the text has U+FFFD for each bad byte.
             {"Setup \"1\"\t\xE9\xD0.Qel", true, "\"Setup \\\"1\\\"\\t" + replacement + replacement + ".Qel\""}}) {
        std::string package = scratch.file("pkg");
        Arguments build = {"build", "--library", library, "--codec", "lzss", "-o", package};
        if (!c.name.empty() && !c.planted)
            build.insert(build.end(), {"--name", c.name});
        // A package of the format's own layout, with no integrity record,
        // may carry any name.
        if (!c.planted)
            ASSERT_EQ(runQelpack(build).status, 0);
        else
            writeBytes(package, packageBytes(readBytes(nativeStubPath()), readBytes(library), c.name.c_str()));
        Bytes bytes = readBytes(package);
        ProcessResult text = runQelpack({"info", package});
        ProcessResult json = runQelpack({"info", "--json", package});
        ASSERT_EQ(json.status, 0) << json.errors;
        EXPECT_EQ(std::count(json.output.begin(), json.output.end(), '\n'), 1) << "one line: " << json.output;
        EXPECT_TRUE(std::all_of(json.output.begin(), json.output.end(), [](char b) { return b > 0 && b < 0x7F; }))
            << "plain ASCII: " << json.output;

        // Every number as the text output gives it; the name's exact bytes
        // in nameBytes.
        auto field = [&](const std::string& name) {
            size_t at = text.output.find(name);
            return text.output.substr(at + 15, text.output.find('\n', at) - at - 15);
        };
        std::string record = c.planted ? "null" : "{\"flags\": " + std::to_string(RECORD_FLAG_LANE_DIGEST) +
                             ", \"imageDigest\": \"" + field("image digest") +
                             "\", \"libraryDigest\": \"" + field("library digest") +
                             "\", \"librarySize\": " + std::to_string(readBytes(library).size()) +
                             ", \"recordDigest\": \"" + field("record digest") + "\"}";
        std::string nameBytes = c.name.empty() ? "null" : "\"" + hexDigits(c.name) + "\"";
        std::string expected = "{\"certificateTable\": null, \"codec\": \"lzss\", \"fileSize\": " +
                               std::to_string(bytes.size()) + ", \"name\": " + c.expected + ", \"nameBytes\": " + nameBytes +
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
    // The stub, known as the build's own by the digest of its code and data.
    std::string stub = "{\"identity\": \"" + digestText(stubIdentityOf(readBytes(nativeStubPath()))) +
                       "\", \"known\": true, \"name\": \"qelsetup-posix\", \"release\": null}";
    std::string checked = "[\"the trailer and the regions it gives\", \"the fill\", \"the payload and the library it "
                          "expands to\", \"the integrity record against the library\", \"the stub image against the "
                          "integrity record\", \"the stub, known by the digest of its code and data as qelsetup-posix "
                          "of this qelpack\"]";
    ProcessResult sound = runQelpack({"verify", "--json", package});
    EXPECT_EQ(sound.status, 0);
    EXPECT_EQ(parsed(sound.output), "{\"checked\": " + checked + ", \"exitStatus\": 0, \"findings\": [], \"notes\": [], "
                                    "\"sound\": true, \"stub\": " + stub + ", \"unvouched\": [], \"verdict\": \"sound\"}\n");

    // A package without the integrity record is noted, and still sound:
    // its stub is known by its own digest.
    writeBytes(scratch.file("old"), packageBytes(readBytes(nativeStubPath()),
                                                 readBytes(nativeSamplePath("sample_setup")), nullptr));
    ProcessResult old = runQelpack({"verify", "--json", scratch.file("old")});
    EXPECT_EQ(old.status, 0);
    EXPECT_EQ(parsed(old.output),
              "{\"checked\": [\"the trailer and the regions it gives\", \"the fill\", \"the payload and the library "
              "it expands to\", \"the stub, known by the digest of its code and data as qelsetup-posix of this "
              "qelpack\"], \"exitStatus\": 0, \"findings\": [], \"notes\": [\"has no integrity record (built by an "
              "older qelpack or another writer)\", \"its stub is qelsetup-posix of this qelpack, known by the digest "
              "of its code and data\"], \"sound\": true, \"stub\": " + stub + ", \"unvouched\": [], \"verdict\": "
              "\"sound\"}\n");
    ProcessResult oldInfo = runQelpack({"info", "--json", scratch.file("old")});
    EXPECT_NE(parsed(oldInfo.output).find("\"record\": null"), std::string::npos) << oldInfo.output;

    // Around another program, with no record: nothing damaged, and verify
    // cannot vouch for it, with its own exit status.
    Bytes other = readBytes("/bin/true");
    writeBytes(scratch.file("other"), packageBytes(other, readBytes(nativeSamplePath("sample_setup")), nullptr));
    ProcessResult unvouched = runQelpack({"verify", "--json", scratch.file("other")});
    EXPECT_EQ(unvouched.status, 3);
    std::string identity = digestText(stubIdentityOf(other));
    EXPECT_EQ(parsed(unvouched.output),
              "{\"checked\": [\"the trailer and the regions it gives\", \"the fill\", \"the payload and the library "
              "it expands to\"], \"exitStatus\": 3, \"findings\": [], \"notes\": [\"has no integrity record (built "
              "by an older qelpack or another writer)\", \"its stub has no settings block (built by an older qelpack "
              "or another writer)\"], \"sound\": false, \"stub\": {\"identity\": \"" + identity + "\", \"known\": "
              "false, \"name\": null, \"release\": null}, \"unvouched\": [\"its stub is no QelSetup stub of this "
              "qelpack or of an earlier release (the digest of its code and data is " + identity + "): what it does "
              "when the package runs is not known\"], \"verdict\": \"cannot vouch\"}\n");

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
    EXPECT_EQ(parsed(damaged.output), "{\"checked\": " + checked + ", \"exitStatus\": 1, \"findings\": [" + findings +
                                      "], \"notes\": [], \"sound\": false, \"stub\": " + stub +
                                      ", \"unvouched\": [], \"verdict\": \"damaged\"}\n");

    ProcessResult notPackage = runQelpack({"verify", "--json", nativeStubPath()});
    EXPECT_EQ(notPackage.status, 1);
    EXPECT_NE(parsed(notPackage.output).find("\"exitStatus\": 1"), std::string::npos) << notPackage.output;
    EXPECT_NE(parsed(notPackage.output).find("\"sound\": false, \"stub\": null"), std::string::npos)
        << notPackage.output;
    EXPECT_NE(notPackage.output.find("not a package"), std::string::npos);
}

} // namespace
