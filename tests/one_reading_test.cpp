// The stub loads exactly the library `qelpack extract` writes, or both
// refuse the package, on the packages the two once read differently: a
// file of 4 GiB and more whose real end names another package, a record of
// the first form for each payload form, one whose library digest is
// HalfSipHash of the whole library (as written before the lanes), a name
// that runs into the trailer, a name longer than a stub reads, and a second
// settings block before the payload. Each is run on the POSIX stub and on
// the 64-bit Windows stub under wine64. And a stub that cannot have the
// memory an LZMA library needs says it cannot create the library, not that
// the package is damaged.
#include <fcntl.h>
#include <sys/stat.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "package/package_format.h"
#include "package/package_trailer.h"
#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"
#include "tests/support/wine_prefix.h"

namespace {

const uint64_t IMAGE_BASE_64 = 0x140000000;
const char NAME[] = "Setup1.Qel";

// A package as crafted, and what both readers must do with it.
struct Crafted {
    std::string what;
    Bytes bytes;
    bool accepted;                 // the library runs, and extract writes it
    uint64_t sparseCopyAt = 0;     // when not 0, the file holds the bytes again here, with a hole between
};

// What a stub did with a package: whether Setup ran, and whether it said
// the package is damaged.
struct StubOutcome {
    bool ran = false;
    bool damaged = false;
    std::string detail;
};

// Runs `command` with at most `bytes` of memory. Under the sanitizers an
// address-space limit stops their runtime before the program starts (it
// reserves its shadow memory first), so there a ceiling on each allocation,
// which then fails as it would without the memory, stands in for it.
ProcessResult runWithMemory(uint64_t bytes, std::vector<std::string> command,
                            std::vector<std::string> environment = {})
{
#ifdef QEL_SANITIZED
    environment.push_back("ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=" +
                          std::to_string(bytes >> 20));
#else
    command.insert(command.begin(), {"/usr/bin/prlimit", "--as=" + std::to_string(bytes)});
#endif
    return runProcess(command, environment);
}

// The package built at `built`, rewritten by the crafter the 32-bit
// guest's roads use too (tests/support/craft_package.py) into `kind`; a
// kind that needs the library is given `library`.
Bytes crafted(const char* kind, const std::string& built, const std::string& scratch, const std::string& library = "")
{
    std::string path = scratch + "/crafted";
    writeBytes(path, readBytes(built));
    std::vector<std::string> command = {"/usr/bin/python3", std::string(QEL_SOURCE_DIR) + "/tests/support/craft_package.py", kind, path};
    if (!library.empty())
        command.push_back(library);
    ProcessResult result = runProcess(command);
    EXPECT_EQ(result.status, 0) << kind << ": " << result.errors;
    return readBytes(path);
}

// The cases for one stub: `stub` as linked, and packages built with it of
// `library` (a runnable one) with each codec.
std::vector<Crafted> craftedCases(const std::string& stub, const std::string& library, const std::string& scratch)
{
    Bytes image = readBytes(stub);
    Bytes libraryBytes = readBytes(library);
    std::vector<Crafted> cases;
    for (const char* codec : {"lzss", "lzma"}) {
        std::string built = scratch + "/built-" + codec;
        buildPackage(stub, library, built, {"--name", NAME, "--codec", codec});
        cases.push_back({std::string("a first-form record, ") + codec, crafted("first-form", built, scratch), true});
        cases.push_back({std::string("a record whose library digest is not in lanes (as written before), ") + codec,
                         crafted("whole-digest", built, scratch, library), true});
    }
    std::string built = scratch + "/built-lzss";
    Bytes sound = readBytes(built);
    cases.push_back({"a name that runs into the trailer", crafted("name-into-trailer", built, scratch), false});
    cases.push_back({"a 300-byte name", packageBytes(image, libraryBytes, std::string(300, 'n').c_str()), false});
    cases.push_back(
        {"a second settings block before the payload", crafted("second-settings-block", built, scratch), false});
    cases.push_back({"the same package again at 4 GiB, in a file of 4 GiB and more", sound, false, 1ull << 32});
    cases.push_back({"the sound package", sound, true});
    return cases;
}

void writeCrafted(const std::string& path, const Crafted& c)
{
    writeBytes(path, c.bytes);
    chmod(path.c_str(), 0755);
    if (!c.sparseCopyAt)
        return;
    int descriptor = open(path.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(pwrite(descriptor, c.bytes.data(), c.bytes.size(), (off_t)c.sparseCopyAt), (ssize_t)c.bytes.size());
    close(descriptor);
}

// extract must write the library when the stub runs it, and refuse when
// the stub refuses.
void expectExtractAgrees(const Crafted& c, const std::string& package, const Bytes& library,
                         const std::string& output, const StubOutcome& stub)
{
    unlink(output.c_str());
    ProcessResult extracted = runQelpack({"extract", package, "-o", output});
    if (c.accepted) {
        EXPECT_EQ(extracted.status, 0) << c.what << ": " << extracted.errors;
        EXPECT_EQ(readBytes(output), library) << c.what;
    } else {
        EXPECT_EQ(extracted.status, 1) << c.what;
        EXPECT_FALSE(fileExists(output)) << c.what;
    }
    EXPECT_EQ(stub.ran, c.accepted) << c.what << ": " << stub.detail;
    EXPECT_EQ(stub.damaged, !c.accepted) << c.what << ": " << stub.detail;
}

TEST(OneReading, PosixStubRunsWhatExtractWrites)
{
    ScratchDirectory scratch;
    std::string library = nativeSamplePath("recording_setup");
    std::string package = scratch.file("package"), temp = scratch.file("temp");
    mkdir(temp.c_str(), 0700);
    for (const Crafted& c : craftedCases(nativeStubPath(), library, scratch.path)) {
        unlink(scratch.file("setup-calls.log").c_str());
        writeCrafted(package, c);
        ProcessResult result = runProcess({package}, {"TMPDIR=" + temp});
        StubOutcome stub;
        stub.ran = fileExists(scratch.file("setup-calls.log"));
        stub.damaged = result.errors.find("Setup.exe is damaged.") != std::string::npos;
        stub.detail = result.errors;
        expectExtractAgrees(c, package, readBytes(library), scratch.file("extracted.so"), stub);
        EXPECT_TRUE(directoryEntries(temp).empty()) << c.what;
    }
}

TEST(OneReading, WindowsStubRunsWhatExtractWrites)
{
    std::string build64 = mingwDirectory(64);
    if (access(WINE64, X_OK) != 0 || !fileExists(build64 + "/qelsetup.exe"))
        MISSING_PIECE("wine64 or the 64-bit Windows build is missing");
    std::string prefix = QEL_WINE_PREFIX;
    makeWinePrefix(prefix);
    ScratchDirectory scratch;
    std::string library = build64 + "/samples/recording_setup.dll";
    std::string package = scratch.file("setup.exe"), log = scratch.file("relay.log");
    for (const Crafted& c : craftedCases(build64 + "/qelsetup.exe", library, scratch.path)) {
        unlink(scratch.file("setup-calls.log").c_str());
        emptyDirectory(wineTempDirectory(prefix));
        writeCrafted(package, c);
        runUnderWine({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$QEL_RELAY_LOG\"", WINE64, package},
                     {"WINEPREFIX=" + prefix, "WINEDEBUG=-all,+relay", "DISPLAY=", "QEL_RELAY_LOG=" + log});
        std::vector<std::string> boxes = relayBoxes(relayStubCalls(log, IMAGE_BASE_64));
        StubOutcome stub;
        stub.ran = fileExists(scratch.file("setup-calls.log"));
        for (const std::string& box : boxes) {
            stub.damaged = stub.damaged || box == setupBox("Setup.exe is damaged.");
            stub.detail += box + "\n";
        }
        expectExtractAgrees(c, package, readBytes(library), scratch.file("extracted.dll"), stub);
        EXPECT_TRUE(directoryEntries(wineTempDirectory(prefix)).empty()) << c.what;
    }
    unlink(log.c_str());
}

// A sound LZMA package whose library (a runnable one with 64 MiB of zeros
// behind it) takes more memory than the stub may have: the stub says it
// cannot create the library, and Setup never runs; extract says it is out
// of memory, and writes nothing.
TEST(OneReading, StubWithoutTheMemoryCannotCreateTheLibrary)
{
    if (access("/usr/bin/prlimit", X_OK) != 0)
        MISSING_PIECE("prlimit is missing");
    ScratchDirectory scratch;
    Bytes library = readBytes(nativeSamplePath("recording_setup"));
    library.resize(library.size() + (64u << 20), 0);
    writeBytes(scratch.file("large.so"), library);
    std::string package = scratch.file("package"), temp = scratch.file("temp");
    mkdir(temp.c_str(), 0700);
    buildPackage(nativeStubPath(), scratch.file("large.so"), package, {"--name", NAME, "--codec", "lzma"});

    ProcessResult limited = runWithMemory(48u << 20, {package}, {"TMPDIR=" + temp});
    // The road's own text, then the run's general one for any failed
    // extraction, repeated at the end; never the text for damage.
    // (The sanitizers' runtime may warn of the failed allocation first.)
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(limited.errors))
        if (line.compare(0, 7, "Setup: ") == 0)
            lines.push_back(line);
    ASSERT_FALSE(lines.empty()) << limited.errors;
    EXPECT_EQ(lines[0], "Setup: Cannot create _setup.dll") << limited.errors;
    for (const std::string& line : lines)
        EXPECT_NE(line, "Setup: Setup.exe is damaged.") << limited.errors;
    EXPECT_FALSE(fileExists(scratch.file("setup-calls.log")));
    EXPECT_TRUE(directoryEntries(temp).empty());

    // extract, under the same limit, says so too, and writes nothing.
    ProcessResult extracted = runWithMemory(48u << 20, {qelpackPath(), "extract", package, "-o", scratch.file("copy")});
    EXPECT_EQ(extracted.status, 1);
    EXPECT_NE(extracted.errors.find(": out of memory: decoding its LZMA payload takes the library's"),
              std::string::npos) << extracted.errors;
    EXPECT_FALSE(fileExists(scratch.file("copy")));

    // With the memory, the same package runs.
    ProcessResult free = runProcess({package}, {"TMPDIR=" + temp});
    EXPECT_TRUE(fileExists(scratch.file("setup-calls.log"))) << free.errors;
}

// qelpack's memory follows the library, not the image: a package whose
// image is a 1 GiB hole (a few KiB on disk) is extracted and verified
// within a 512 MiB address space, where reading the file whole cannot be.
TEST(OneReading, QelpackMemoryDoesNotFollowTheImage)
{
    if (access("/usr/bin/prlimit", X_OK) != 0)
        MISSING_PIECE("prlimit is missing");
    ScratchDirectory scratch;
    std::string library = nativeSamplePath("recording_setup");
    buildPackage(nativeStubPath(), library, scratch.file("built"), {"--name", NAME, "--codec", "lzss"});
    Bytes built = readBytes(scratch.file("built"));
    PackageTrailer trailer = trailerOf(built);
    const uint64_t moved = 1ull << 30;
    Bytes image(built.begin(), built.begin() + trailer.payloadOffset);
    Bytes tail(built.begin() + trailer.payloadOffset, built.end());
    uint32_t shift = (uint32_t)(moved - trailer.payloadOffset);
    trailer.payloadOffset += shift;
    trailer.payloadEnd += shift;
    trailer.nameOffset += shift;
    putTrailer(&tail, trailer);
    std::string package = scratch.file("package");
    writeBytes(package, image);
    int descriptor = open(package.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(descriptor, tail.data(), tail.size(), (off_t)moved), (ssize_t)tail.size());
    close(descriptor);

    const uint64_t limit = 512u << 20;
    ProcessResult extracted = runWithMemory(limit, {qelpackPath(), "extract", package, "-o", scratch.file("copy")});
    EXPECT_EQ(extracted.status, 0) << extracted.errors;
    EXPECT_EQ(readBytes(scratch.file("copy")), readBytes(library));
    ProcessResult verified = runWithMemory(limit, {qelpackPath(), "verify", package});
    EXPECT_EQ(verified.status, 1) << verified.errors;
    EXPECT_NE(verified.output.find("its image, fill and certificate table were not checked"), std::string::npos)
        << verified.output << verified.errors;
}

} // namespace
