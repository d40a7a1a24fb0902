// Helpers shared by the tests: scratch directories, whole-file reads and
// writes, running programs, and compressing with the project's encoder.
#ifndef QEL_TEST_SUPPORT_H
#define QEL_TEST_SUPPORT_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "package/package_trailer.h"

typedef std::vector<unsigned char> Bytes;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct ScratchDirectory {
    std::string path;
    ScratchDirectory();
    ~ScratchDirectory();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// A scratch directory holding a package's path ("setup") and an empty
// directory ("temp") for the runs' temporary files.
struct PackageScratch {
    ScratchDirectory scratch;
    std::string package, temp;
    PackageScratch();
    // Writes the package's bytes, executable.
    void write(const Bytes& bytes);
};

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);

// The trailer at the end of a package's bytes, and the record before it
// (present or not).
PackageTrailer trailerOf(const Bytes& package);
PackageRecord recordOf(const Bytes& package);
// Writes `trailer` over the last TRAILER_SIZE bytes of a package's bytes.
void putTrailer(Bytes* package, const PackageTrailer& trailer);
bool fileExists(const std::string& path);

// The names in a directory, without "." and "..", sorted; none when it
// cannot be read.
std::vector<std::string> directoryEntries(const std::string& path);
// Removes everything in the directory `path` and makes it again if it is
// missing; a failure fails the test.
void emptyDirectory(const std::string& path);
// The file's bytes as a string; empty when it cannot be read.
std::string readText(const std::string& path);
// How Wine names a path of this machine: through drive Z:, with backslashes.
std::string wineDrivePath(const std::string& path);
long long fileSize(const std::string& path);
// Plants at `planted` what an attacker might leave where the stub once put
// its library: a "file" holding `bytes`, an empty "directory", or a "hard
// link" or "symbolic link" to `victim`. False when it cannot be made.
bool plantName(const std::string& kind, const std::string& planted, const std::string& victim, const Bytes& bytes);

// Every byte left in a stream from its current position.
Bytes readRest(FILE* stream);

// A read-only stream over a copy of `bytes` (a real FILE, through tmpfile).
FILE* streamOf(const Bytes& bytes);

struct ProcessResult {
    int status = -1;        // exit status, or -1 when it did not exit normally
    std::string output;     // standard output
    std::string errors;     // standard error
};

// Runs `arguments` with `environment` (NAME=VALUE entries; "NAME=" alone
// removes NAME) over this process's environment, standard input empty.
ProcessResult runProcess(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {});

// Runs the build's qelpack with `arguments`.
ProcessResult runQelpack(const std::vector<std::string>& arguments);

// The lines of `text`, each without its newline; a last line without one
// is left out (a program's output ends in a newline).
std::vector<std::string> linesOf(const std::string& text);

// The project's optimal or greedy compressed stream for `input`.
Bytes compress(const Bytes& input, bool greedy = false);

// The expander's output for a stream.
Bytes expand(const Bytes& stream);

// Deterministic pseudo-random bytes.
Bytes randomBytes(size_t size, uint32_t seed, int alphabet = 256);

// True when the suite runs in CI, where a missing tool is a failure.
bool runningInCi();

// Ends a test that needs something this machine lacks (a tool, a build):
// a failure in CI, where everything must be there, a skip with `message`
// elsewhere. A statement in a test body or a fixture's SetUp.
#define MISSING_PIECE(message)     \
    do {                           \
        if (runningInCi())         \
            FAIL() << message;     \
        GTEST_SKIP() << message;   \
    } while (0)

// The build's artifacts (set by CMake).
std::string qelpackPath();
std::string nativeStubPath();
std::string nativeSamplePath(const std::string& name);   // e.g. "sample_setup"
std::string mingwDirectory(int bits);                    // 32 or 64

// Builds a package with qelpack, with LZSS unless `extra` names a codec;
// fails the test when qelpack fails.
void buildPackage(const std::string& stub, const std::string& library, const std::string& output,
                  const std::vector<std::string>& extra = {});

// A stub as qelpack writes it into a package: its settings block says
// that a record follows, and the exit-status choice when asked for.
Bytes settledStub(const Bytes& stub, bool exitStatus = false);

// A package image built in memory: `image`, the library compressed, the
// name string (when `name` is not null) and the trailer.
Bytes packageBytes(const Bytes& image, const Bytes& library, const char* name);

// Rewrites the trailer fields of a package in place.
struct TrailerEdit {
    long long payloadOffset = -1, payloadEnd = -1, reserved = -1, nameOffset = -1;
};
void editTrailer(const std::string& package, const TrailerEdit& edit);

#endif
