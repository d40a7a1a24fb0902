// The 32-bit Windows stub, the image installer authors ship, executed on
// every road under 32-bit Wine. This machine's kernel runs no 32-bit code,
// so the fixture test Wine32Guest.RunEveryRoad (tests/wine32/) boots a
// virtual machine once and runs all the packages there; these tests read
// what each run left: the relay log of the calls the stub's image made,
// the exit status, what stands in %TEMP% afterwards, and the lines the
// recording library wrote. The checks are those of the 64-bit
// tests under wine64 (wine_stub_test.cpp), on the real 32-bit image and
// the 32-bit sample libraries.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "pack/integrity_record.h"
#include "package/package_trailer.h"
#include "tests/support/behaviour_log.h"
#include "tests/support/relay_log.h"
#include "tests/support/test_support.h"

namespace {

// The 32-bit stub's image base.
const uint64_t IMAGE_BASE = 0x00400000;

std::string text(const std::string& path)
{
    std::string content = readText(path);
    while (!content.empty() && content.back() == '\n')
        content.pop_back();
    return content;
}

struct Wine32Stub : ::testing::Test {
    std::string results = QEL_WINE32_RESULTS;

    void SetUp() override
    {
        std::string status = text(results + "/stage-status");
        if (status == "ran")
            return;
        if (status.empty())
            status = "the guest stage (Wine32Guest.RunEveryRoad) has not run";
        MISSING_PIECE(status << "; install with: dpkg --add-architecture i386 && apt-get update && "
                                   << "apt-get install qemu-system-x86 busybox-static wine32:i386");
    }

    std::string directory(const char* road) const { return results + "/roads/" + road; }
    std::vector<RelayCall> calls(const char* road) const
    {
        return relayStubCalls(directory(road) + "/relay.log", IMAGE_BASE);
    }
    int status(const char* road) const
    {
        std::string value = text(directory(road) + "/status");
        return value.empty() ? -1 : atoi(value.c_str());
    }
    // What the run left in %TEMP%: the names there, or none.
    std::string left(const char* road) const { return text(directory(road) + "/left"); }
    std::string setupLog(const char* road) const { return text(directory(road) + "/setup-calls.log"); }
    // The Windows form of a path in a road's directory, as Z: maps it.
    std::string windowsPath(const char* road, const std::string& name) const
    {
        return wineDrivePath(directory(road) + "/" + name);
    }
};

typedef std::vector<std::string> Texts;

const Texts SOUND_ROAD = {"load", "entry", "free", "delete", "remove directory", "exit"};

TEST_F(Wine32Stub, SoundPackageLoadsCallsSetupOnceThenUnloadsAndDeletes)
{
    std::vector<RelayCall> run = calls("sound");
    EXPECT_EQ(status("sound"), 0);
    // Reaching FreeLibrary, the deletion and exit after Setup shows the
    // stack came back intact from the stdcall entry.
    EXPECT_EQ(relayRoad(run), SOUND_ROAD);
    EXPECT_TRUE(relayBoxes(run).empty());
    EXPECT_EQ(setupLog("sound"), "Setup " + windowsPath("sound", "Setup1.Qel"));
    EXPECT_EQ(left("sound"), "none");
    // The search is restricted first; the library is loaded from a
    // directory of its own with its imports from the system directory
    // alone, and deleted through the same path.
    std::regex library("^[0-9a-f]+ L\"C:\\\\\\\\users\\\\\\\\[^\\\\]+\\\\\\\\Temp\\\\\\\\[0-9a-f]{8}\\\\\\\\_setup\\.dll\"");
    int loads = 0, lookups = 0;
    bool restricted = false;
    for (const RelayCall& call : run) {
        std::smatch match;
        if (call.function == "KERNEL32.SetDefaultDllDirectories") {
            EXPECT_EQ(call.arguments, "00000800");
            restricted = true;
        }
        if (call.function == "KERNEL32.LoadLibraryExW") {
            loads++;
            EXPECT_TRUE(restricted);
            EXPECT_TRUE(std::regex_search(call.arguments, match, library)) << call.arguments;
            EXPECT_EQ(call.arguments.substr(call.arguments.size() - 18), ",00000000,00000800") << call.arguments;
        }
        if (call.function == "KERNEL32.GetProcAddress" && call.arguments.find(" \"Setup\"") != std::string::npos)
            lookups++;
        if (call.function == "KERNEL32.DeleteFileW") {
            EXPECT_TRUE(std::regex_search(call.arguments, match, library)) << call.arguments;
        }
        if (call.function == "MSVCRT.exit") {
            EXPECT_EQ(call.arguments, "00000000");
        }
    }
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(lookups, 1);
}

// The 32-bit image decodes an LZMA payload and runs it as it runs LZSS.
TEST_F(Wine32Stub, LzmaPackageRunsAsLzssDoes)
{
    EXPECT_EQ(status("lzma"), 0);
    EXPECT_EQ(relayRoad(calls("lzma")), SOUND_ROAD);
    EXPECT_EQ(setupLog("lzma"), "Setup " + windowsPath("lzma", "Setup1.Qel"));
    EXPECT_EQ(left("lzma"), "none");
}

TEST_F(Wine32Stub, HandOverPathWithoutOrWithAnEmptyStoredName)
{
    EXPECT_EQ(relayRoad(calls("no-name")), SOUND_ROAD);
    EXPECT_EQ(setupLog("no-name"), "Setup " + windowsPath("no-name", "setup.exe"));
    EXPECT_EQ(relayRoad(calls("zero-byte-name")), SOUND_ROAD);
    EXPECT_EQ(setupLog("zero-byte-name"), "Setup " + windowsPath("zero-byte-name", ""));
}

// Arguments on the command line, and a minimised start through Wine's
// start /min (a show-window value in the start-up information), change
// nothing: the stub opens no window and never reads that value.
TEST_F(Wine32Stub, CommandLineAndShowWindowValueChangeNothing)
{
    for (const char* road : {"command-line", "show-window"}) {
        std::vector<RelayCall> run = calls(road);
        EXPECT_EQ(status(road), 0) << road;
        EXPECT_EQ(relayRoad(run), SOUND_ROAD) << road;
        EXPECT_TRUE(relayBoxes(run).empty()) << road;
        EXPECT_EQ(setupLog(road), "Setup " + windowsPath(road, "Setup1.Qel")) << road;
    }
    bool askedForStartup = false;
    for (const RelayCall& call : calls("show-window"))
        askedForStartup = askedForStartup || call.function == "KERNEL32.GetStartupInfoA";
    EXPECT_FALSE(askedForStartup);
}

// Each failing road: the boxes in order, the steps around them, exit 0 and
// nothing left behind (or only what was there before).
TEST_F(Wine32Stub, EveryFailingRoadShowsItsBoxesAndExitsWithZero)
{
    const std::string damaged = setupBox("Setup.exe is damaged."), damaged1 = setupBox("Setup.exe is damaged. (1)"),
                      damaged2 = setupBox("Setup.exe is damaged. (2)"),
                      cannotLoad = setupBox("Cannot load secondary setup."),
                      cannotCreate = setupBox("Cannot create _setup.dll");
    struct Case {
        const char* road;
        Texts boxes;
        Texts steps;
        const char* left;
    } cases[] = {
        {"wrong-signature", {damaged, damaged1, damaged1}, {"box", "box", "box", "exit"}, "none"},
        {"name-too-long", {damaged, damaged1, damaged1}, {"box", "box", "box", "exit"}, "none"},
        {"no-library", {cannotLoad, cannotLoad}, {"load", "box", "delete", "remove directory", "box", "exit"}, "none"},
        // The empty library is not the one the integrity record describes.
        {"payload-offset-past-the-end",
         {damaged, damaged1, damaged1},
         {"box", "delete", "remove directory", "box", "box", "exit"},
         "none"},
        {"no-setup",
         {damaged2, damaged2},
         {"load", "entry", "box", "free", "delete", "remove directory", "box", "exit"},
         "none"},
        {"signed-no-setup",
         {damaged2, damaged2},
         {"load", "entry", "box", "free", "delete", "remove directory", "box", "exit"},
         "none"},
        // The same with the top bit set, and another library planted
        // behind the name (below): the library is empty, never that one.
        {"top-bit-offset-record",
         {damaged, damaged1, damaged1},
         {"box", "delete", "remove directory", "box", "box", "exit"},
         "none"},
        {"top-bit-offset-no-record", {cannotLoad, cannotLoad}, {"load", "box", "delete", "remove directory", "box", "exit"},
         "none"},
        // One byte of the record's marker changed, and one of the payload:
        // damaged, never a package without a record.
        {"marker-changed", {damaged, damaged1, damaged1}, {"box", "box", "box", "exit"}, "none"},
        // %TEMP% is a file system of 64 KiB: the library does not fit.
        {"full-disk", {cannotCreate, damaged1, damaged1}, {"delete", "box", "remove directory", "box", "box", "exit"}, "none"},
    };
    for (const Case& test : cases) {
        std::vector<RelayCall> run = calls(test.road);
        EXPECT_EQ(status(test.road), 0) << test.road;
        EXPECT_EQ(relayBoxes(run), test.boxes) << test.road;
        EXPECT_EQ(relayRoad(run), test.steps) << test.road;
        EXPECT_EQ(left(test.road), test.left) << test.road;
        EXPECT_EQ(setupLog(test.road), "") << test.road;
    }
    for (const RelayCall& call : calls("wrong-signature"))
        EXPECT_NE(call.function, "KERNEL32.GetTempPathW");   // the temporary directory is not touched
}

// What stood under the library's name in %TEMP% (an old library, a
// directory, a hard link to another file) is left as it was, and the run
// goes on in a directory of its own.
TEST_F(Wine32Stub, PlantedNamesAreLeftAlone)
{
    for (const char* road : {"old-library", "directory", "hard-link"}) {
        EXPECT_EQ(relayRoad(calls(road)), SOUND_ROAD) << road;
        EXPECT_EQ(setupLog(road), "Setup " + windowsPath(road, "Setup1.Qel")) << road;
        EXPECT_EQ(left(road), "_setup.dll") << road;
    }
    EXPECT_EQ(text(directory("hard-link") + "/victim-after"), "same");
}

// The library imports qeldep.dll: the genuine copy is in the system
// directory, planted copies beside the package and in %TEMP%. The genuine
// one is bound.
TEST_F(Wine32Stub, PlantedDllIsNotBound)
{
    EXPECT_EQ(relayRoad(calls("planted-dll")), SOUND_ROAD);
    EXPECT_EQ(setupLog("planted-dll"), "Setup " + windowsPath("planted-dll", "Setup1.Qel") + " genuine");
    EXPECT_EQ(left("planted-dll"), "qeldep.dll");
}

// Signed with osslsigncode (and checked by it and by qelpack verify before
// the guest boots): plain, padded by the signing tool, and branded with an
// icon, version information and a manifest. Each runs as an unsigned
// package does.
TEST_F(Wine32Stub, SignedAndBrandedPackagesRun)
{
    for (const char* road : {"signed", "signed-padded", "branded-signed"}) {
        std::vector<RelayCall> run = calls(road);
        EXPECT_EQ(status(road), 0) << road;
        EXPECT_EQ(relayRoad(run), SOUND_ROAD) << road;
        EXPECT_TRUE(relayBoxes(run).empty()) << road;
        EXPECT_EQ(setupLog(road), "Setup " + windowsPath(road, "Setup1.Qel")) << road;
        EXPECT_EQ(left(road), "none") << road;
    }
}

// Under Wine's code page 1252, a package in a folder named in Cyrillic
// hands over its path's short form, which the library can open; and a
// temporary directory named in Cyrillic holds the run's directory and is
// left empty.
TEST_F(Wine32Stub, FoldersOutsideTheCodePage)
{
    EXPECT_EQ(status("cyrillic-folder"), 0);
    Texts log = linesOf(readText(directory("cyrillic-folder") + "/setup.log"));
    ASSERT_EQ(log.size(), 3u) << readText(directory("cyrillic-folder") + "/setup.log");
    EXPECT_EQ(log[0], "code page 1252");
    // The short form of the whole path: every component that is no legal
    // 8.3 name is shortened, so it is ASCII throughout.
    EXPECT_TRUE(std::regex_match(log[1], std::regex("Setup Z:\\\\[!-~]*~[0-9A-Z]{3}\\\\Setup1\\.Qel"))) << log[1];
    EXPECT_EQ(log[2], "read the stored file");

    std::vector<RelayCall> run = calls("cyrillic-temp");
    EXPECT_EQ(relayRoad(run), SOUND_ROAD);
    EXPECT_EQ(setupLog("cyrillic-temp"), "Setup " + windowsPath("cyrillic-temp", "Setup1.Qel"));
    EXPECT_EQ(left("cyrillic-temp"), "none");
    for (const RelayCall& call : run)
        if (call.function == "KERNEL32.LoadLibraryExW") {
            EXPECT_NE(call.arguments.find("L\"C:\\\\temp\\\\"), std::string::npos) << call.arguments;
        }
}

// What runs is what the author built and signed: a signed package with a
// second package's tail hidden in its certificate table (its signature
// still verifies) runs its own library, never the other; a package with a
// payload byte flipped is damaged and runs nothing; a package without the
// integrity record, as older builds made them, runs as it did.
TEST_F(Wine32Stub, WhatRunsIsWhatWasBuiltAndSigned)
{
    EXPECT_EQ(relayRoad(calls("hidden-tail")), SOUND_ROAD);
    EXPECT_EQ(setupLog("hidden-tail"), "Setup " + windowsPath("hidden-tail", "Setup1.Qel"));
    EXPECT_FALSE(fileExists(directory("hidden-tail") + "/intruder.log"));

    std::vector<RelayCall> flipped = calls("flipped");
    EXPECT_EQ(relayBoxes(flipped), (Texts{setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                                          setupBox("Setup.exe is damaged. (1)")}));
    EXPECT_EQ(setupLog("flipped"), "");
    EXPECT_EQ(left("flipped"), "none");

    EXPECT_EQ(relayRoad(calls("old-package")), SOUND_ROAD);
    EXPECT_EQ(setupLog("old-package"), "Setup " + windowsPath("old-package", "Setup1.Qel"));
}

// The 32-bit stub runs exactly what extract writes, or both refuse: a
// record of the first form with the LZMA form, and records whose library
// digest is HalfSipHash of the whole library (as qelpack wrote them before
// the lanes), run their library, which extract writes; a name that would
// run on into the trailer, and a second settings block before the
// payload, are damage to both.
TEST_F(Wine32Stub, ReadsEveryPackageAsExtractDoes)
{
    ScratchDirectory scratch;
    for (const char* road : {"first-form-lzma", "whole-digest-lzss", "whole-digest-lzma"}) {
        EXPECT_EQ(relayRoad(calls(road)), SOUND_ROAD) << road;
        EXPECT_EQ(setupLog(road), "Setup " + windowsPath(road, "Setup1.Qel")) << road;
        ProcessResult extracted =
            runQelpack({"extract", directory(road) + "/setup.exe", "-o", scratch.file(std::string(road) + ".dll")});
        EXPECT_EQ(extracted.status, 0) << road << ": " << extracted.errors;
        EXPECT_EQ(readBytes(scratch.file(std::string(road) + ".dll")),
                  readBytes(mingwDirectory(32) + "/samples/recording_setup.dll"))
            << road;
    }

    for (const char* road : {"name-into-trailer", "second-settings-block"}) {
        EXPECT_EQ(relayBoxes(calls(road)), (Texts{setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                                                  setupBox("Setup.exe is damaged. (1)")}))
            << road;
        EXPECT_EQ(setupLog(road), "") << road;
        EXPECT_EQ(left(road), "none") << road;
        ProcessResult extracted = runQelpack({"extract", directory(road) + "/setup.exe", "-o", scratch.file("copy.dll")});
        EXPECT_EQ(extracted.status, 1) << road;
        EXPECT_NE(extracted.errors.find("the package is damaged"), std::string::npos) << road << extracted.errors;
    }
}

// The packages with a top-bit payloadOffset hold the intruder's library
// right behind the name, where a reader whose seek failed unnoticed would
// go on expanding: the stream there gives intruder_setup.dll byte for
// byte, and the record (in the package that has one) describes it, so
// such a reader would run it. The stub ran neither it nor the package's
// own library (above).
TEST_F(Wine32Stub, LibraryPlantedBehindTheNameNeverRuns)
{
    Bytes intruder = readBytes(mingwDirectory(32) + "/samples/intruder_setup.dll");
    ASSERT_FALSE(intruder.empty());
    for (const char* road : {"top-bit-offset-record", "top-bit-offset-no-record"}) {
        Bytes package = readBytes(directory(road) + "/setup.exe");
        ASSERT_GT(package.size(), (size_t)(TRAILER_SIZE + RECORD_SIZE)) << road;
        PackageTrailer trailer;
        decodeTrailer(&package[package.size() - TRAILER_SIZE], &trailer);
        EXPECT_NE(trailer.payloadOffset & 0x80000000u, 0u) << road;
        ASSERT_LT(trailer.nameOffset, package.size()) << road;
        auto nameEnd = std::find(package.begin() + trailer.nameOffset, package.end(), 0);
        ASSERT_NE(nameEnd, package.end()) << road;
        EXPECT_EQ(expand(Bytes(nameEnd + 1, package.end())), intruder) << road;
        PackageRecord record;
        decodeRecord(&package[package.size() - TRAILER_SIZE - RECORD_SIZE], &record);
        EXPECT_EQ(record.present, road == std::string("top-bit-offset-record")) << road;
        if (record.present) {
            EXPECT_EQ(record.librarySize, intruder.size());
            EXPECT_EQ(record.libraryDigest, libraryDigestOf(record.flags, intruder.data(), intruder.size()));
        }
        EXPECT_FALSE(fileExists(directory(road) + "/intruder.log")) << road;
        EXPECT_EQ(setupLog(road), "") << road;
    }
}

// A damaged package built with --exit-status setup exits 1603 (67 in the
// guest), never 0, on every road: its trailer cut off, one byte cut off,
// one byte appended (to a signed package too, after its table), a byte of
// the record's marker changed. The choice stands in the stub's image.
TEST_F(Wine32Stub, DamagedPackagesExit1603WhenTheyAskForSetupsResult)
{
    const Texts damaged = {setupBox("Setup.exe is damaged."), setupBox("Setup.exe is damaged. (1)"),
                           setupBox("Setup.exe is damaged. (1)")};
    for (const char* road : {"exit-trailer-missing", "exit-byte-cut-off", "exit-byte-appended",
                             "exit-signed-byte-appended", "exit-marker-changed"}) {
        EXPECT_EQ(status(road), 1603 % 256) << road;
        EXPECT_EQ(relayBoxes(calls(road)), damaged) << road;
        EXPECT_EQ(setupLog(road), "") << road;
        EXPECT_EQ(left(road), "none") << road;
    }
}

// --exit-status setup: the package exits with Setup's result (the guest
// keeps its low 8 bits: 3010 is 194, 1603 is 67), with 127 when the
// library has no Setup; without the option, 0 whatever Setup returns.
TEST_F(Wine32Stub, ExitStatusIsSetupsWhenThePackageAsksForIt)
{
    EXPECT_EQ(status("exit-3010"), 3010 % 256);
    EXPECT_EQ(status("exit-1603"), 1603 % 256);
    EXPECT_EQ(status("exit-no-setup"), 127);
    EXPECT_EQ(status("exit-zero"), 0);
    EXPECT_EQ(setupLog("exit-3010"), "Setup " + windowsPath("exit-3010", "Setup1.Qel"));
    EXPECT_EQ(setupLog("exit-zero"), "Setup " + windowsPath("exit-zero", "Setup1.Qel"));
}

// With --code-page utf-8 the package runs in code page 65001 and Setup is
// handed the exact path, in UTF-8, which it opens; a stored name too long
// for a 255-character folder is handed over behind its short form.
TEST_F(Wine32Stub, Utf8CodePageAndTheShortFormForALongerName)
{
    Texts log = linesOf(readText(directory("utf8-folder") + "/setup.log"));
    ASSERT_EQ(log.size(), 3u) << readText(directory("utf8-folder") + "/setup.log");
    EXPECT_EQ(log[0], "code page 65001");
    EXPECT_EQ(log[1], "Setup " + windowsPath("utf8-folder", "Загрузки/Setup1.Qel"));
    EXPECT_EQ(log[2], "read the stored file");

    std::string package = text(directory("longer-name") + "/package-path");
    EXPECT_EQ(package.size(), 255u) << package;
    log = linesOf(readText(directory("longer-name") + "/setup.log"));
    ASSERT_EQ(log.size(), 3u) << readText(directory("longer-name") + "/setup.log");
    EXPECT_TRUE(std::regex_match(log[1], std::regex("Setup Z:\\\\[!-~]*~[!-~]*\\\\Setup1-with-a-longer-name\\.Qel")))
        << log[1];
    EXPECT_LT(log[1].size(), 6u + 255u);
    EXPECT_EQ(log[2], "read the stored file");
}

TEST_F(Wine32Stub, ReportingProbeShowsEachBoxWithTheErrorStyle)
{
    EXPECT_EQ(relayBoxes(calls("probe")), (Texts{setupBox("Cannot open setup.exe"), setupBox("Setup.exe is damaged. (1)"),
                                                 setupBox("Setup.exe is damaged. (1)")}));
}

// A Setup library doing the ordinary things Setup code does with its own
// file and folder does each under the 32-bit stub, with either codec, as
// under a plain loader beside it (setup_behaviour_test.cpp runs the same
// natively and under wine64), but for a bare-name load of a DLL beside it,
// which the stub leaves out by design; and the runs leave nothing behind.
TEST_F(Wine32Stub, SetupDoesWhatItDoesUnderAPlainLoader)
{
    std::vector<Outcomes> runs = {outcomesIn(directory("behaviour-plain") + "/behaviour.log")};
    EXPECT_EQ(status("behaviour-plain"), 0);
    for (const char* road : {"behaviour-lzss", "behaviour-lzma"}) {
        runs.push_back(outcomesIn(directory(road) + "/behaviour.log"));
        expectSameAsPlain(runs[0], runs.back(), std::string("the 32-bit stub, ") + road, {"helper-by-bare-name"});
        EXPECT_EQ(status(road), 0) << road;
        EXPECT_EQ(left(road), "none") << road;
    }
    printTable("32-bit Wine", {"plain", "stub lzss", "stub lzma"}, runs);
}

}  // namespace
