// qelpack reads crafted files, whose small tables all point at one shared
// block, within a 1 GiB address-space limit: each is read or refused with a
// finding, never ended by bad_alloc, where a reader that copies what each
// entry points at runs out of memory.
#include <errno.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <new>

#include "brand/byte_order.h"
#include "image/pe_image.h"
#include "tests/support/test_support.h"

namespace {

const char PYTHON[] = "/usr/bin/python3";
const char PRLIMIT[] = "/usr/bin/prlimit";
const unsigned long long LIMIT = 1ull << 30;

class HostileInputs : public testing::Test {
protected:
    ScratchDirectory scratch;

    void SetUp() override
    {
        if (access(PYTHON, X_OK) != 0 || access(PRLIMIT, X_OK) != 0)
            MISSING_PIECE("python3 or prlimit (util-linux) is missing");
    }

    // The crafted file of `kind` (tests/support/make_hostile_inputs.py).
    std::string make(const std::string& kind, const std::string& input = "")
    {
        std::string path = scratch.file(kind);
        std::vector<std::string> command = {PYTHON, std::string(QEL_SOURCE_DIR) + "/tests/support/make_hostile_inputs.py",
                                            kind};
        if (!input.empty())
            command.push_back(input);
        command.push_back(path);
        ProcessResult made = runProcess(command);
        EXPECT_EQ(made.status, 0) << made.errors;
        return path;
    }

    // A package of `library` behind `stub`, built as any package is.
    std::string pack(const std::string& stub, const std::string& library)
    {
        std::string package = scratch.file(library.substr(library.rfind('/') + 1) + ".pkg");
        ProcessResult built = runQelpack(
            {"build", "--fast", "--force", "--stub", stub, "--library", library, "--name", "setup.exe", "-o", package});
        EXPECT_EQ(built.status, 0) << built.errors;
        return package;
    }
};

// qelpack with `arguments`, under the address-space limit.
ProcessResult cappedQelpack(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {PRLIMIT, "--as=" + std::to_string(LIMIT), qelpackPath()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProcess(command);
}

// Runs `reader` in a child process under the same limit: true when it ran
// out of memory there.
template <typename Reader>
bool runsOutOfMemory(Reader reader)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        struct rlimit limit = {LIMIT, LIMIT};
        setrlimit(RLIMIT_AS, &limit);
        try {
            reader();
        } catch (const std::bad_alloc&) {
            _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

// A reader that copies each leaf's data as it walks the resource tree,
// which is how qelpack read a stub's resources before.
void copyEveryLeaf(const Bytes& image)
{
    PeImage pe;
    std::string error;
    ASSERT_TRUE(parsePeImage(image, &pe, &error)) << error;
    const PeSection& section = pe.sections.back();
    uint64_t base = section.rawOffset;
    std::vector<Bytes> copies;
    auto walk = [&](auto& self, uint64_t directory, int level) -> void {
        uint64_t at = base + directory;
        unsigned count = loadU16(image, at + 12) + loadU16(image, at + 14);
        for (unsigned i = 0; i < count; i++) {
            uint32_t target = loadU32(image, at + 20 + 8 * i);
            if (level < 2) {
                self(self, target & 0x7FFFFFFFu, level + 1);
                continue;
            }
            uint64_t data = base + loadU32(image, base + target) - section.virtualAddress;
            uint32_t size = loadU32(image, base + target + 4);
            copies.push_back(Bytes(image.begin() + data, image.begin() + data + size));
        }
    };
    walk(walk, 0, 0);
}

// A reader that keeps each dynamic symbol's name up to the end of the
// string table, which is how qelpack read an ELF library's exports before.
void copyEveryName(const Bytes& elf)
{
    uint64_t table = loadU32(elf, 0x28), dynsym = table + 64, dynstr = table + 128;
    uint64_t symbols = loadU32(elf, dynsym + 0x18), symbolsSize = loadU32(elf, dynsym + 0x20);
    uint64_t strings = loadU32(elf, dynstr + 0x18), stringsSize = loadU32(elf, dynstr + 0x20);
    std::vector<std::string> names;
    for (uint64_t at = symbols + 24; at + 24 <= symbols + symbolsSize; at += 24) {
        uint32_t name = loadU32(elf, at);
        const char* text = (const char*)&elf[strings + name];
        names.push_back(std::string(text, strnlen(text, stringsSize - name)));
    }
}

// Ends with a verdict: 0, 1, or verify's 3 (a crafted stub is none it
// knows, so it cannot vouch for the package).
void expectNoCrash(const ProcessResult& result)
{
    EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 3) << result.status << result.errors;
    EXPECT_EQ(result.errors.find("bad_alloc"), std::string::npos) << result.errors;
    EXPECT_EQ(result.errors.find("terminate"), std::string::npos) << result.errors;
}

// The attacks have teeth: the copying readers run out of memory on the
// very files that qelpack reads below.
TEST_F(HostileInputs, CopyingReadersRunOutOfMemoryOnTheCraftedFiles)
{
    Bytes leaves = readBytes(make("stub-shared-leaves"));
    Bytes names = readBytes(make("elf-shared-names"));
    EXPECT_TRUE(runsOutOfMemory([&] { copyEveryLeaf(leaves); }));
    EXPECT_TRUE(runsOutOfMemory([&] { copyEveryName(names); }));
}

// verify of packages that carry the crafted stub or libraries: each ends
// with its findings (or none), each refusal names the limit it meets.
TEST_F(HostileInputs, VerifyReadsCraftedPackagesWithinTheLimit)
{
    std::string stub = make("stub"), setup = make("pe-setup");
    struct Case {
        const char* what;
        std::string package;
        const char* finding;   // a finding verify must report; "" for none expected
    } cases[] = {
        {"65,280 manifest leaves sharing one block", pack(make("stub-shared-leaves"), setup), ""},
        {"ELF export names sharing one long name", pack(nativeStubPath(), make("elf-shared-names")),
         "exports no entry named \"Setup\""},
        {"400,000 PE export names", pack(stub, make("pe-shared-names")), "exports 400000, more than 65536 names"},
        {"200,000 export names over 65,535 section headers", pack(stub, make("pe-many-sections")),
         "65535 section headers, more than the 2048 qelpack reads"},
        {"65,536 export names over 2,048 section headers, the most read", pack(stub, make("pe-at-limits")),
         "exports no entry named \"Setup\""},
        {"a certificate table of a million wrong entries", make("certificate-entries", pack(stub, setup)),
         "the certificate table has more problems from offset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult verified = cappedQelpack({"verify", c.package});
        expectNoCrash(verified);
        EXPECT_NE(verified.output.find(c.finding), std::string::npos) << verified.output;
        EXPECT_EQ(verified.output.find("resources are damaged"), std::string::npos) << verified.output;
    }
}

// build with the crafted files as its inputs: the libraries, the icon and
// the manifest of too many elements are refused with the reason, a
// manifest of many namespace declarations is read, the stub's shared
// leaves are kept, and the block they share is written once.
TEST_F(HostileInputs, BuildTakesOrRefusesCraftedInputsWithinTheLimit)
{
    std::string stub = make("stub"), setup = make("pe-setup"), leaves = make("stub-shared-leaves");
    struct Case {
        const char* what;
        std::vector<std::string> options;
        int status;
        const char* said;
    } cases[] = {
        {"ELF export names sharing one long name", {"--stub", nativeStubPath(), "--library", make("elf-shared-names")},
         1, "exports no entry named \"Setup\""},
        {"400,000 PE export names", {"--stub", stub, "--library", make("pe-shared-names")}, 1,
         "exports 400000, more than 65536 names"},
        {"65,535 section headers", {"--stub", stub, "--library", make("pe-many-sections")}, 1,
         "65535 section headers, more than the 2048"},
        {"an icon whose 65,535 entries name one image",
         {"--stub", stub, "--library", setup, "--icon", make("icon-shared-images")}, 1,
         "two of its images share bytes"},
        {"a manifest of half a million elements", {"--stub", stub, "--library", setup, "--manifest",
         make("manifest-many-elements")}, 1, "500001 elements, more than the 65536 accepted"},
        {"a manifest of 60,000 elements under 15,000 declarations", {"--stub", stub, "--library", setup,
         "--manifest", make("manifest-deep-scopes")}, 0, ""},
        {"a stub of 65,280 leaves sharing one block", {"--stub", leaves, "--library", setup, "--execution-level",
         "asInvoker"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string package = scratch.file("built.pkg");
        unlink(package.c_str());
        std::vector<std::string> arguments = {"build", "--fast", "-o", package};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ProcessResult built = cappedQelpack(arguments);
        expectNoCrash(built);
        EXPECT_EQ(built.status, c.status) << built.errors;
        EXPECT_NE(built.errors.find(c.said), std::string::npos) << built.errors;
        if (c.status != 0 || c.options[0] != "--stub" || c.options[1] != leaves)
            continue;
        // The tables of 65,280 leaves, with the one block they share: a copy
        // per leaf would take 1.5 GiB.
        EXPECT_LT(fileSize(package), 4 << 20);
        expectNoCrash(cappedQelpack({"verify", package}));
    }
}

} // namespace
