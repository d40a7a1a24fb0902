// Packages built with --codec lzma: every kind of library comes back byte
// for byte through extract and through the POSIX stub; independent readers
// decode the payload qelpack wrote (xz the x86 filter's form, and a
// reference of the tests' own over liblzma the form with branches apart);
// a stub that does not read branches apart gets the x86 filter's form; a
// library the codec would make larger is stored as it is, so no package
// grows by more than its record, trailer, name and fill; info names the
// form; and a changed byte anywhere in an LZMA payload never runs a
// changed library.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "expand/x86_filter.h"
#include "package/package_format.h"
#include "pack/stub_settings_block.h"
#include "package/package_trailer.h"
#include "tests/support/test_support.h"

namespace {

const char XZ[] = "/usr/bin/xz";

struct LzmaPackage : ::testing::Test, PackageScratch {
};

// The library xz makes of a payload: the bytes after the properties byte,
// read as raw LZMA1 with the x86 filter, lc/lp/pb as the byte gives them.
Bytes xzDecoded(const Bytes& payload, const std::string& scratchFile)
{
    unsigned properties = payload[0];
    unsigned lc = properties % 9, lp = properties / 9 % 5, pb = properties / 45;
    writeBytes(scratchFile, Bytes(payload.begin() + 1, payload.end()));
    std::string filter = "--lzma1=lc=" + std::to_string(lc) + ",lp=" + std::to_string(lp) + ",pb=" +
                         std::to_string(pb) + ",dict=1536MiB";
    ProcessResult result = runProcess({"/bin/sh", "-c", std::string(XZ) + " --format=raw --x86 " + filter +
                                                            " -dc < '" + scratchFile + "' > '" + scratchFile +
                                                            ".out'"});
    EXPECT_EQ(result.status, 0) << result.errors;
    return readBytes(scratchFile + ".out");
}

// The library tests/support/branches_reference.py makes of a payload with
// branches apart, for a library of `size` bytes.
Bytes referenceJoined(const Bytes& payload, size_t size, const std::string& scratchFile)
{
    writeBytes(scratchFile, payload);
    ProcessResult result = runProcess({"/usr/bin/python3", std::string(QEL_SOURCE_DIR) + "/tests/support/branches_reference.py",
                                       scratchFile, std::to_string(size), scratchFile + ".out"});
    EXPECT_EQ(result.status, 0) << result.errors;
    return readBytes(scratchFile + ".out");
}

// A copy of the native stub that says it does not read branches apart, as
// the 32-bit Windows stub and every stub of an earlier release say.
std::string stubWithoutBranches(const std::string& path)
{
    Bytes stub = readBytes(nativeStubPath());
    size_t at;
    EXPECT_TRUE(findStubSettings(stub, stub.size(), &at));
    EXPECT_TRUE(readStubSettings(stub, at) & STUB_FLAG_READS_BRANCHES);
    writeStubSettings(&stub, at, 0);
    writeBytes(path, stub);
    chmod(path.c_str(), 0755);
    return path;
}

struct Library {
    const char* what;
    std::string path;
    uint32_t form;   // the form qelpack chooses for it
};

TEST_F(LzmaPackage, EveryKindComesBackAndXzReadsThePayload)
{
    if (access(XZ, X_OK) != 0)
        MISSING_PIECE("xz is missing (apt-get install xz-utils)");
    writeBytes(scratch.file("random"), randomBytes(200000, 5));
    writeBytes(scratch.file("empty"), Bytes());
    writeBytes(scratch.file("tiny"), Bytes{'M'});
    writeBytes(scratch.file("runs"), Bytes(300000, 0x90));
    std::vector<Library> libraries = {
        {"ELF", nativeSamplePath("recording_setup"), PAYLOAD_LZMA_BRANCHES},
        {"incompressible", scratch.file("random"), PAYLOAD_STORED},
        {"empty", scratch.file("empty"), PAYLOAD_STORED},
        {"one byte", scratch.file("tiny"), PAYLOAD_STORED},
        {"one byte repeated", scratch.file("runs"), PAYLOAD_LZMA},
    };
    for (const char* dll : {"/usr/lib/i386-linux-gnu/wine/i386-windows/ws2_32.dll",
                            "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/ws2_32.dll"}) {
        if (fileExists(dll))
            libraries.push_back({dll, dll, PAYLOAD_LZMA_BRANCHES});
        else if (runningInCi())
            ADD_FAILURE() << dll << " is missing";
    }
    std::string earlierStub = stubWithoutBranches(scratch.file("earlier-stub"));
    for (Library library : libraries) {
      for (const std::string& stub : {nativeStubPath(), earlierStub}) {
        if (stub == earlierStub && library.form == PAYLOAD_LZMA_BRANCHES)
            library.form = PAYLOAD_LZMA;
        for (const char* mode : {"--codec=lzma", "--fast"}) {
            std::vector<std::string> extra = {"--codec", "lzma", "--force"};
            if (strcmp(mode, "--fast") == 0)
                extra.push_back("--fast");
            buildPackage(stub, library.path, package, extra);
            Bytes built = readBytes(package), original = readBytes(library.path);
            PackageTrailer trailer = trailerOf(built);
            PackageRecord record = recordOf(built);
            EXPECT_EQ(payloadForm(&record), library.form) << library.what << " " << stub;
            EXPECT_LE(built.size(), readBytes(nativeStubPath()).size() + original.size() + RECORD_SIZE +
                                        TRAILER_SIZE + CERTIFICATE_ALIGNMENT - 1)
                << library.what;
            ProcessResult extracted = runQelpack({"extract", package, "-o", scratch.file("back")});
            EXPECT_EQ(extracted.status, 0) << library.what << extracted.errors;
            EXPECT_EQ(readBytes(scratch.file("back")), original) << library.what << " " << mode;
            Bytes payload(built.begin() + trailer.payloadOffset, built.begin() + trailer.payloadEnd);
            if (library.form == PAYLOAD_LZMA) {
                EXPECT_EQ(xzDecoded(payload, scratch.file("payload")), original) << library.what << " " << mode;
            }
            if (library.form == PAYLOAD_LZMA_BRANCHES) {
                EXPECT_EQ(referenceJoined(payload, original.size(), scratch.file("payload")), original)
                    << library.what << " " << mode;
            }
            ProcessResult info = runQelpack({"info", package});
            const char* form = library.form == PAYLOAD_LZMA            ? "payload        lzma\n"
                               : library.form == PAYLOAD_LZMA_BRANCHES ? "payload        lzma-branches\n"
                                                                       : "payload        stored\n";
            EXPECT_NE(info.output.find(form), std::string::npos) << info.output;
        }
      }
    }
}

// Our decoder, through extract, reads what xz writes: the payload of a
// package replaced by xz's own raw stream of the same filtered library.
TEST_F(LzmaPackage, ExtractReadsXzsStream)
{
    if (access(XZ, X_OK) != 0)
        MISSING_PIECE("xz is missing (apt-get install xz-utils)");
    std::string library = nativeSamplePath("recording_setup");
    buildPackage(stubWithoutBranches(scratch.file("earlier-stub")), library, package, {"--codec", "lzma"});
    PackageRecord earlier = recordOf(readBytes(package));
    ASSERT_EQ(payloadForm(&earlier), (uint32_t)PAYLOAD_LZMA);
    Bytes built = readBytes(package);
    PackageTrailer trailer = trailerOf(built);
    ProcessResult xz = runProcess({"/bin/sh", "-c", std::string(XZ) +
                                                        " --format=raw --x86 --lzma1=preset=9e,lc=3,lp=0,pb=2 -c < '" +
                                                        library + "' > '" + scratch.file("xz.raw") + "'"});
    ASSERT_EQ(xz.status, 0) << xz.errors;
    Bytes stream = {0x5D};
    Bytes raw = readBytes(scratch.file("xz.raw"));
    stream.insert(stream.end(), raw.begin(), raw.end());
    Bytes rebuilt(built.begin(), built.begin() + trailer.payloadOffset);
    rebuilt.insert(rebuilt.end(), stream.begin(), stream.end());
    Bytes tail(built.begin() + trailer.payloadEnd, built.end());
    rebuilt.insert(rebuilt.end(), tail.begin(), tail.end());
    trailer.payloadEnd = trailer.payloadOffset + (uint32_t)stream.size();
    encodeTrailer(&trailer, &rebuilt[rebuilt.size() - TRAILER_SIZE]);
    write(rebuilt);
    ProcessResult extracted = runQelpack({"extract", package, "-o", scratch.file("back")});
    EXPECT_EQ(extracted.status, 0) << extracted.errors;
    EXPECT_EQ(readBytes(scratch.file("back")), readBytes(library));
}

// The POSIX stub runs an LZMA package's library byte for byte, and never a
// changed one: bytes flipped across the payload give "Setup.exe is
// damaged." or the packed library itself.
TEST_F(LzmaPackage, StubRunsItAndNeverAChangedLibrary)
{
    Bytes library = readBytes(nativeSamplePath("keeping_setup"));
    buildPackage(nativeStubPath(), nativeSamplePath("keeping_setup"), package,
                 {"--codec", "lzma", "--name", "Setup1.Qel"});
    Bytes built = readBytes(package);
    PackageTrailer trailer = trailerOf(built);
    PackageRecord record = recordOf(built);
    ASSERT_EQ(payloadForm(&record), (uint32_t)PAYLOAD_LZMA_BRANCHES);
    std::vector<uint64_t> offsets = {trailer.payloadOffset, trailer.payloadOffset + 1u, trailer.payloadOffset + 5u,
                                     trailer.payloadEnd - 1u, trailer.payloadEnd - 6u};
    for (uint64_t at = trailer.payloadOffset + 7; at < trailer.payloadEnd; at += (trailer.payloadEnd - at) / 7 + 1)
        offsets.push_back(at);
    offsets.push_back(0);   // the sound package itself
    for (uint64_t at : offsets) {
        Bytes changed = built;
        if (at)
            changed[at] ^= 0x04;
        write(changed);
        unlink(scratch.file("setup-calls.log").c_str());
        unlink(scratch.file("loaded-library.so").c_str());
        ProcessResult result = runProcess({package}, {"TMPDIR=" + temp});
        EXPECT_EQ(result.status, 0) << at;
        EXPECT_TRUE(directoryEntries(temp).empty()) << at;
        if (fileExists(scratch.file("setup-calls.log"))) {
            EXPECT_EQ(readBytes(scratch.file("loaded-library.so")), library) << "a changed library ran: " << at;
            EXPECT_EQ(at, 0u) << "a changed payload ran";
        } else {
            EXPECT_NE(at, 0u) << result.errors;
            EXPECT_NE(result.errors.find("Setup.exe is damaged."), std::string::npos) << at << result.errors;
        }
        if (at) {
            EXPECT_EQ(runQelpack({"verify", package}).status, 1) << at;
        }
    }
}

} // namespace
