// Faults at every I/O call. The native stub and qelpack run as real
// processes under strace. A clean run is traced first; every call it makes
// on the program's own files (the package, _setup.dll, qelpack's inputs,
// its temporary output, the destination and, with --sync, the destination's
// directory) is then made to fail, one call per run, with each error that
// fits it, and the run is checked against what the program promises:
//
//   the stub       exit status 0; either Setup runs once, on a library
//                  byte-identical to the one packed, and no box is shown, or
//                  Setup does not run and the boxes are one failure road;
//                  nothing is left in the temporary directory unless the
//                  fault hit the deletion of _setup.dll
//   build/extract  exit 0 with the complete, correct output, or exit 1 with
//                  a message naming a file and the injected cause and the
//                  destination as it was; no temporary file is left unless
//                  the fault hit its removal; with --sync, a failed sync
//                  of the directory after the rename leaves the whole
//                  output in place, and the message must say so
//   info/verify    exit 0 with the clean run's report, or exit 1 with a
//                  message naming the package and the cause; never a crash
//
// The runs are deterministic, so the K-th call of a kind in the clean run is
// the K-th call of that kind in every run up to the injection; each run
// still checks that the injected call was the one meant.
//
// Each scenario prints what it tried.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "tests/support/test_support.h"

namespace {

typedef std::vector<std::string> Lines;

const char STRACE[] = "/usr/bin/strace";

// The errors tried on each kind of call, most telling first.
struct Fault {
    const char* syscall;
    const char* error;
    const char* cause;   // what strerror says for it
};

const Fault FAULTS[] = {
    {"openat", "EIO", "Input/output error"},
    {"openat", "EACCES", "Permission denied"},
    {"read", "EIO", "Input/output error"},
    {"lseek", "EIO", "Input/output error"},
    {"newfstatat", "EIO", "Input/output error"},
    {"write", "EIO", "Input/output error"},
    {"write", "ENOSPC", "No space left on device"},
    {"fchmod", "EIO", "Input/output error"},
    {"fsync", "EIO", "Input/output error"},
    {"close", "EIO", "Input/output error"},
    {"rename", "EIO", "Input/output error"},
    {"unlink", "EIO", "Input/output error"},
    {"mkdir", "EIO", "Input/output error"},
    {"mkdir", "EACCES", "Permission denied"},
    {"rmdir", "EIO", "Input/output error"},
    {"unlinkat", "EIO", "Input/output error"},
    {"sendfile", "EIO", "Input/output error"},
};

std::string tracedSyscalls()
{
    std::set<std::string> names;
    std::string list;
    for (const Fault& fault : FAULTS)
        if (names.insert(fault.syscall).second)
            list += (list.empty() ? "" : ",") + std::string(fault.syscall);
    return list;
}


std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Empties `directory`, and the directories directly in it.
void removeEntries(const std::string& directory)
{
    for (const std::string& name : directoryEntries(directory)) {
        std::string path = directory + "/" + name;
        for (const std::string& inner : directoryEntries(path))
            unlink((path + "/" + inner).c_str());
        if (unlink(path.c_str()) != 0)
            rmdir(path.c_str());
    }
}

// One system call of a traced run: its kind, which call of that kind it
// was (from 1), and strace's line for it.
struct Call {
    std::string syscall;
    int occurrence = 0;
    std::string line;
};

// The calls in an strace log written with -f: "PID name(arguments) = result".
std::vector<Call> parseTrace(const std::string& path)
{
    std::vector<Call> calls;
    std::map<std::string, int> counts;
    for (const std::string& line : linesOf(textOf(readBytes(path)))) {
        size_t start = line.find(' ');
        if (start == std::string::npos)
            continue;
        start = line.find_first_not_of(' ', start);
        size_t end = line.find('(', start);
        if (start == std::string::npos || end == std::string::npos || line.find("resumed>") != std::string::npos)
            continue;
        Call call;
        call.syscall = line.substr(start, end - start);
        if (call.syscall.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            continue;
        call.occurrence = ++counts[call.syscall];
        call.line = line;
        calls.push_back(call);
    }
    return calls;
}

// What a scenario runs and how it judges a run. `check` gets the injected
// fault (null for the clean run) and returns "" or what went wrong.
struct Scenario {
    std::vector<std::string> command;
    std::vector<std::string> environment;
    // A call is on the program's own files when its line holds one of these,
    std::vector<std::string> markers;
    // and is not a call of the library's own Setup (which the sweep leaves
    // alone) when it holds none of these.
    std::vector<std::string> setupsOwn;
    std::function<void()> reset;
    std::function<std::string(const ProcessResult&, const Fault*, const Call*)> check;
};

bool ownCall(const Scenario& scenario, const Call& call)
{
    for (const std::string& marker : scenario.setupsOwn)
        if (call.line.find(marker) != std::string::npos)
            return false;
    for (const std::string& marker : scenario.markers)
        if (call.line.find(marker) != std::string::npos)
            return true;
    return false;
}

// Markers for an exact path: as an argument and as strace -y shows a descriptor.
void watchPath(Scenario* scenario, const std::string& path)
{
    scenario->markers.push_back("\"" + path + "\"");
    scenario->markers.push_back("<" + path + ">");
}

struct Tally {
    int calls = 0;        // own calls in the clean run
    int injections = 0;   // runs with one fault each
    std::map<std::string, int> bySyscall;
    std::vector<std::string> violations;
};

ProcessResult traced(const Scenario& scenario, const std::string& log, const std::vector<std::string>& options)
{
    std::vector<std::string> command = {"/usr/bin/timeout", "-s", "KILL", "120", STRACE, "-f", "-qq", "-y",
                                        "-s",                "0",  "-o",   log};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back("--");
    command.insert(command.end(), scenario.command.begin(), scenario.command.end());
    // LeakSanitizer cannot work under ptrace; the sanitized build's leak
    // checks run in the other tests.
    std::vector<std::string> environment = scenario.environment;
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return runProcess(command, environment);
}

// For each call of `calls`, which of the program's own calls of its kind it
// is (from 1), or 0 when it is not one of them.
std::vector<int> ownIndices(const Scenario& scenario, const std::vector<Call>& calls)
{
    std::vector<int> indices;
    std::map<std::string, int> counts;
    for (const Call& call : calls)
        indices.push_back(ownCall(scenario, call) ? ++counts[call.syscall] : 0);
    return indices;
}

// In a run traced for `syscall` alone: which call of that kind the
// program's own call number `index` is (0 when there is none), and which
// own call the injected fault landed on (0 when none).
struct Landing {
    int occurrence = 0;
    int injectedIndex = 0;
};

Landing findInTrace(const Scenario& scenario, const std::string& log, const std::string& syscall, int index)
{
    Landing landing;
    std::vector<Call> calls = parseTrace(log);
    std::vector<int> own = ownIndices(scenario, calls);
    for (size_t i = 0; i < calls.size(); i++) {
        if (calls[i].syscall != syscall)
            continue;
        if (own[i] == index && landing.occurrence == 0)
            landing.occurrence = calls[i].occurrence;
        if (calls[i].line.find("(INJECTED)") != std::string::npos)
            landing.injectedIndex = own[i];
    }
    return landing;
}

// Traces a clean run, then fails each own call in turn with each fitting error.
Tally sweep(const Scenario& scenario, const std::string& workDirectory, const std::string& name)
{
    Tally tally;
    std::string log = workDirectory + "/trace";
    scenario.reset();
    ProcessResult clean = traced(scenario, log, {"-e", "trace=" + tracedSyscalls()});
    std::string problem = scenario.check(clean, nullptr, nullptr);
    if (!problem.empty()) {
        tally.violations.push_back("the clean run: " + problem);
        return tally;
    }
    std::vector<Call> calls = parseTrace(log);
    std::vector<int> own = ownIndices(scenario, calls);
    for (size_t position = 0; position < calls.size(); position++) {
        const Call& call = calls[position];
        int index = own[position];
        if (index == 0)
            continue;
        tally.calls++;
        for (const Fault& fault : FAULTS) {
            if (call.syscall != fault.syscall)
                continue;
            tally.injections++;
            tally.bySyscall[call.syscall]++;
            std::string where = name + ": " + fault.error + " on " + call.syscall + " #" +
                                std::to_string(call.occurrence) + " [" + call.line.substr(0, 160) + "]: ";
            // The sanitizers' runtime makes calls of its own whose number
            // can differ from the clean run's. When the fault lands on
            // another call than the one meant, that call is found again by
            // its place among the program's own calls, in a run traced for
            // its kind alone, and the fault injected there.
            ProcessResult result;
            bool landed = false;
            int when = call.occurrence;
            for (int attempt = 0; attempt < 3 && !landed && when != 0; attempt++) {
                scenario.reset();
                result = traced(scenario, log,
                                {"-e", "trace=" + call.syscall, "-e",
                                 "inject=" + call.syscall + ":error=" + fault.error + ":when=" + std::to_string(when)});
                landed = findInTrace(scenario, log, call.syscall, index).injectedIndex == index;
                if (!landed) {
                    scenario.reset();
                    traced(scenario, log, {"-e", "trace=" + call.syscall});
                    when = findInTrace(scenario, log, call.syscall, index).occurrence;
                }
            }
            if (!landed) {
                tally.violations.push_back(where + "the fault could not be made to land on that call");
                continue;
            }
            problem = scenario.check(result, &fault, &call);
            if (!problem.empty())
                tally.violations.push_back(where + problem);
        }
    }
    return tally;
}

void report(const std::string& name, const Tally& tally)
{
    std::string kinds;
    for (const auto& entry : tally.bySyscall)
        kinds += " " + entry.first + "=" + std::to_string(entry.second);
    printf("fault sweep %s: %d own calls, %d injected runs (%s ), %zu violations\n", name.c_str(), tally.calls,
           tally.injections, kinds.c_str(), tally.violations.size());
    for (const std::string& violation : tally.violations)
        ADD_FAILURE() << violation;
    EXPECT_GT(tally.injections, 0);
}

bool haveStrace()
{
    return access(STRACE, X_OK) == 0;
}

#define REQUIRE_STRACE()                                              \
    do {                                                              \
        if (!haveStrace())                                            \
            MISSING_PIECE("strace is missing (apt-get install strace)"); \
    } while (0)

// The library packed in every scenario: the keeping sample followed by
// 300 KB of other bytes, so that the payload takes many reads and writes.
Bytes testLibrary()
{
    Bytes library = readBytes(nativeSamplePath("keeping_setup"));
    Bytes tail = randomBytes(300000, 10);
    library.insert(library.end(), tail.begin(), tail.end());
    return library;
}

// ---- The stub ------------------------------------------------------------

const char* const THREE_BOX_FIRSTS[] = {"Cannot open setup.exe", "Setup.exe is damaged.", "Cannot create _setup.dll"};

// "" when `boxes` is one of the failure roads: a cause and the general text
// twice, or "Cannot load secondary setup." twice.
std::string failureRoadProblem(const Lines& boxes)
{
    auto box = [](const std::string& text) { return "Setup: " + text; };
    if (boxes.size() == 2 && boxes[0] == box("Cannot load secondary setup.") && boxes[1] == boxes[0])
        return "";
    if (boxes.size() == 3 && boxes[1] == box("Setup.exe is damaged. (1)") && boxes[2] == boxes[1])
        for (const char* first : THREE_BOX_FIRSTS)
            if (boxes[0] == box(first))
                return "";
    std::string shown;
    for (const std::string& line : boxes)
        shown += "[" + line + "]";
    return "Setup did not run and the boxes are no failure road: " + shown;
}

struct StubFixture {
    ScratchDirectory scratch;
    std::string package = scratch.file("package"), temp = scratch.file("temp");
    std::string log = scratch.file("setup-calls.log"), kept = scratch.file("loaded-library.so");
    Bytes library = testLibrary();
    Scenario scenario;

    StubFixture()
    {
        mkdir(temp.c_str(), 0755);
        writeBytes(scratch.file("library"), library);
        buildPackage(nativeStubPath(), scratch.file("library"), package, {"--name", "Setup1.Qel"});
        scenario.command = {package};
        scenario.environment = {"TMPDIR=" + temp};
        watchPath(&scenario, package);
        // The stub opens its own file as /proc/self/exe, and makes and
        // removes the run's directory through the temporary directory's
        // descriptor.
        scenario.markers.push_back("\"/proc/self/exe\"");
        scenario.markers.push_back(temp + "/");
        scenario.markers.push_back("<" + temp + ">");
        // The keeping library copies its own file, which it finds by its
        // path in the run's directory: its opening for reading and its
        // reads of that file are Setup's, not the stub's (the stub writes
        // the file without a name and never reads it by that name).
        scenario.setupsOwn = {"/_setup.dll\", O_RDONLY", "/_setup.dll>"};
        scenario.reset = [this] {
            removeEntries(temp);
            unlink(log.c_str());
            unlink(kept.c_str());
        };
        scenario.check = [this](const ProcessResult& result, const Fault* fault, const Call*) {
            return check(result, fault);
        };
    }

    // A failed deletion leaves the run's directory with the library in it;
    // a failed removal of the directory leaves it empty.
    bool leftByAFailedRemoval(const std::vector<std::string>& left, const Fault* fault) const
    {
        if (!fault || left.size() != 1)
            return false;
        std::vector<std::string> inside = directoryEntries(temp + "/" + left[0]);
        if (strcmp(fault->syscall, "unlink") == 0)
            return inside == std::vector<std::string>{"_setup.dll"};
        if (strcmp(fault->syscall, "unlinkat") == 0)   // the file's removal or the directory's
            return inside.empty() || inside == std::vector<std::string>{"_setup.dll"};
        return strcmp(fault->syscall, "rmdir") == 0 && inside.empty();
    }

    std::string check(const ProcessResult& result, const Fault* fault)
    {
        if (result.status != 0)
            return "exit status " + std::to_string(result.status) + " (-1: a signal); boxes: " + result.errors;
        Lines boxes = linesOf(result.errors);
        size_t runs = linesOf(textOf(readBytes(log))).size();
        std::vector<std::string> left = directoryEntries(temp);
        if (!left.empty() && !leftByAFailedRemoval(left, fault))
            return "left in the temporary directory: " + left[0];
        if (runs > 1)
            return "Setup ran " + std::to_string(runs) + " times";
        if (runs == 1) {
            if (!boxes.empty())
                return "Setup ran, and a box followed: " + boxes[0];
            if (readBytes(kept) != library)
                return "Setup ran on a library that differs from the one packed (" +
                       std::to_string(readBytes(kept).size()) + " bytes)";
            return "";
        }
        if (fault == nullptr)
            return "Setup did not run: " + result.errors;
        return failureRoadProblem(boxes);
    }
};

TEST(FaultSweep, Stub)
{
    REQUIRE_STRACE();
    StubFixture fixture;
    report("stub", sweep(fixture.scenario, fixture.scratch.path, "stub"));
}

// The read error of the report that started this sweep: the package stream
// fails at the expander's first read of the compressed payload, or one
// block later. The expander reads on after the failure, so without the
// stream's error state the stub would write a garbled or a shortened
// library and load it. (The read just before those is the C library's own
// during the seek to the payload; it recovers from a failure there by a
// plain seek, and the run is sound: the sweep checks that.)
TEST(FaultSweep, ReadErrorInThePayloadIsDamageAndLeavesNothing)
{
    REQUIRE_STRACE();
    StubFixture fixture;
    std::string log = fixture.scratch.file("trace");
    fixture.scenario.reset();
    ASSERT_EQ(fixture.check(traced(fixture.scenario, log, {"-e", "trace=read,lseek"}), nullptr), "");
    // The reads after the last seek: the seek's own, then the expander's.
    std::vector<Call> reads;
    for (const Call& call : parseTrace(log)) {
        if (!ownCall(fixture.scenario, call))
            continue;
        if (call.syscall == "lseek" && call.line.find(fixture.package) != std::string::npos)
            reads.clear();
        else if (call.syscall == "read" && call.line.find(fixture.package) != std::string::npos)
            reads.push_back(call);
    }
    ASSERT_GE(reads.size(), 3u);
    for (int block = 1; block <= 2; block++) {
        fixture.scenario.reset();
        ProcessResult result = traced(fixture.scenario, log,
                                      {"-e", "trace=read", "-e",
                                       "inject=read:error=EIO:when=" + std::to_string(reads[block].occurrence)});
        EXPECT_EQ(result.status, 0) << "block " << block;
        EXPECT_EQ(linesOf(result.errors), (Lines{"Setup: Setup.exe is damaged.", "Setup: Setup.exe is damaged. (1)",
                                                 "Setup: Setup.exe is damaged. (1)"}))
            << "block " << block;
        EXPECT_EQ(directoryEntries(fixture.temp), std::vector<std::string>{}) << "block " << block;
        EXPECT_FALSE(fileExists(fixture.log)) << "Setup ran; block " << block;
    }
}

// ---- qelpack --------------------------------------------------------------

// Builds or extracts into out/ (which holds nothing else), over an existing
// destination or none.
struct OutputFixture {
    ScratchDirectory scratch;
    std::string outDirectory = scratch.file("out"), output = scratch.file("out/result");
    Bytes expected;
    bool destinationExists = false;
    Bytes oldDestination = Bytes(1000, 0x5a);
    std::vector<std::string> inputs;
    Scenario scenario;

    OutputFixture() { mkdir(outDirectory.c_str(), 0755); }

    void prepare(const std::vector<std::string>& command, bool existing)
    {
        destinationExists = existing;
        scenario.command = command;
        for (const std::string& input : inputs)
            watchPath(&scenario, input);
        watchPath(&scenario, output);
        watchPath(&scenario, outDirectory);
        scenario.markers.push_back(output + ".qelpack-");
        scenario.reset = [this] {
            removeEntries(outDirectory);
            if (destinationExists)
                writeBytes(output, oldDestination);
        };
        scenario.check = [this](const ProcessResult& result, const Fault* fault, const Call*) {
            return check(result, fault);
        };
    }

    bool destinationAsBefore() const
    {
        return destinationExists ? fileExists(output) && readBytes(output) == oldDestination : !fileExists(output);
    }

    std::string check(const ProcessResult& result, const Fault* fault)
    {
        std::vector<std::string> entries = directoryEntries(outDirectory);
        bool removalFailed = fault && strcmp(fault->syscall, "unlink") == 0;
        for (const std::string& entry : entries)
            if (entry != "result" && !removalFailed)
                return "a temporary file was left: " + entry;
        if (result.status == 0) {
            if (readBytes(output) != expected)
                return "exit 0, but the output is not the expected one (" + std::to_string(fileSize(output)) +
                       " bytes)";
            return "";
        }
        if (result.status != 1 || !fault)
            return "exit status " + std::to_string(result.status) + ": " + result.errors;
        if (result.errors.rfind("qelpack: ", 0) != 0)
            return "exit 1 without a message";
        if (result.errors.find(fault->cause) == std::string::npos)
            return "the message does not give the cause (" + std::string(fault->cause) + "): " + result.errors;
        bool namesFile = result.errors.find(output) != std::string::npos;
        for (const std::string& input : inputs)
            namesFile = namesFile || result.errors.find(input) != std::string::npos;
        if (!namesFile)
            return "the message names no file: " + result.errors;
        // Only a failed sync of the directory comes after the rename: the
        // output is then in place, whole, and the message says so.
        if (result.errors.find("is written in full") != std::string::npos)
            return readBytes(output) == expected ? "" : "the output said to be whole is not";
        if (!destinationAsBefore())
            return "a failed run changed the destination";
        return "";
    }
};

// A package of the test library and the stub, made once for the runs that
// read packages.
struct PackageFiles {
    ScratchDirectory scratch;
    std::string stub = scratch.file("stub"), library = scratch.file("library"), package = scratch.file("package");
    Bytes libraryBytes = testLibrary();
    PackageFiles()
    {
        writeBytes(stub, readBytes(nativeStubPath()));
        writeBytes(library, libraryBytes);
        buildPackage(stub, library, package, {"--name", "Setup1.Qel"});
    }
};

void sweepBuild(bool sync, bool existing, const char* name)
{
    PackageFiles files;
    OutputFixture fixture;
    fixture.inputs = {files.stub, files.library};
    fixture.expected = readBytes(files.package);
    std::vector<std::string> command = {qelpackPath(), "build", "--stub", files.stub, "--library", files.library,
                                        "--name", "Setup1.Qel", "--codec", "lzss", "-o", fixture.output};
    if (sync)
        command.push_back("--sync");
    fixture.prepare(command, existing);
    report(name, sweep(fixture.scenario, files.scratch.path, name));
}

void sweepExtract(bool sync, bool existing, const char* name)
{
    PackageFiles files;
    OutputFixture fixture;
    fixture.inputs = {files.package};
    fixture.expected = files.libraryBytes;
    std::vector<std::string> command = {qelpackPath(), "extract", files.package, "-o", fixture.output};
    if (sync)
        command.push_back("--sync");
    fixture.prepare(command, existing);
    report(name, sweep(fixture.scenario, files.scratch.path, name));
}

TEST(FaultSweep, BuildOverAnExistingPackage)
{
    REQUIRE_STRACE();
    sweepBuild(false, true, "build");
}

TEST(FaultSweep, BuildWithSync)
{
    REQUIRE_STRACE();
    sweepBuild(true, false, "build --sync");
}

TEST(FaultSweep, ExtractOverAnExistingFile)
{
    REQUIRE_STRACE();
    sweepExtract(false, true, "extract");
}

TEST(FaultSweep, ExtractWithSync)
{
    REQUIRE_STRACE();
    sweepExtract(true, false, "extract --sync");
}

// info and verify only read: a fault may end them with exit 1 and a
// message, or leave their report as a clean run gives it.
void sweepReader(const char* command, const char* name)
{
    PackageFiles files;
    ProcessResult clean = runProcess({qelpackPath(), command, files.package});
    ASSERT_EQ(clean.status, 0) << clean.errors;
    Scenario scenario;
    scenario.command = {qelpackPath(), command, files.package};
    watchPath(&scenario, files.package);
    scenario.reset = [] {};
    scenario.check = [&clean, &files](const ProcessResult& result, const Fault* fault, const Call*) -> std::string {
        if (result.status == 0)
            return result.output == clean.output ? "" : "exit 0 with another report: " + result.output;
        if (result.status != 1 || !fault)
            return "exit status " + std::to_string(result.status);
        if (result.errors.rfind("qelpack: ", 0) != 0 || result.errors.find(files.package) == std::string::npos ||
            result.errors.find(fault->cause) == std::string::npos)
            return "exit 1 without a message naming the package and the cause: " + result.errors + result.output;
        return "";
    };
    report(name, sweep(scenario, files.scratch.path, name));
}

TEST(FaultSweep, Info)
{
    REQUIRE_STRACE();
    sweepReader("info", "info");
}

TEST(FaultSweep, Verify)
{
    REQUIRE_STRACE();
    sweepReader("verify", "verify");
}

// Outputs are synced only on request: without --sync no fsync at all; with
// it the temporary file before the rename and the directory after it.
TEST(FaultSweep, OutputsAreSyncedOnlyWithSync)
{
    REQUIRE_STRACE();
    PackageFiles files;
    OutputFixture fixture;
    fixture.inputs = {files.package};
    for (bool sync : {false, true}) {
        std::vector<std::string> command = {qelpackPath(), "extract", files.package, "-o", fixture.output};
        if (sync)
            command.push_back("--sync");
        fixture.prepare(command, false);
        fixture.scenario.reset();
        std::string log = files.scratch.file("trace");
        ProcessResult result = traced(fixture.scenario, log, {"-e", "trace=fsync,fdatasync,sync,syncfs,rename"});
        ASSERT_EQ(result.status, 0) << result.errors;
        auto onWhat = [&fixture](const std::string& line) -> std::string {
            if (line.find("<" + fixture.outDirectory + ">") != std::string::npos)
                return "(directory) ";
            if (line.find(fixture.output + ".qelpack-") != std::string::npos)
                return "(temporary) ";
            return "(other) ";
        };
        std::string calls;
        for (const Call& call : parseTrace(log))
            calls += call.syscall + onWhat(call.line);
        EXPECT_EQ(calls, sync ? "fsync(temporary) rename(temporary) fsync(directory) " : "rename(temporary) ");
    }
}

} // namespace
