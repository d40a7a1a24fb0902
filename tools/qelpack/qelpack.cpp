// qelpack: makes, inspects, checks and unpacks QelSetup packages.
//
//   qelpack build [--stub STUB] --library LIB [--name NAME] [--fast] [--force] [--sync]
//                 [--codec lzss|lzma] [--exit-status setup|zero] [--code-page utf-8|ansi]
//                 [--icon ICO] [--version-info KEY=VALUE]... [--execution-level LEVEL | --manifest FILE] -o OUT
//   qelpack info [--json] PKG
//   qelpack verify [--json] PKG
//   qelpack extract PKG [--sync] -o OUT
//   qelpack --version
//   qelpack --help (or -h, or /?)
//
// Exit status: 0 on success (verify: the package is sound), 1 when the
// work failed (verify: the package has findings), 2 for a usage error, 3
// when verify finds no damage but cannot vouch for the package (its stub
// is none it knows).
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "brand/version_info.h"
#include "host/file_failure.h"
#include "host/host_files.h"
#include "host/program_entry.h"
#include "image/printable_text.h"
#include "pack/atomic_output.h"
#include "pack/failure_text.h"
#include "pack/integrity_record.h"
#include "pack/package_builder.h"
#include "pack/package_inspector.h"
#include "pack/stored_name.h"
#include "pack/stub_locator.h"
#include "tools/qelpack/json_text.h"
#include "tools/qelpack/progress_line.h"

namespace {

enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_UNVOUCHED = 3 };

const char USAGE[] =
    "usage: qelpack build [--stub STUB] --library LIB [--name NAME] [--fast] [--force] [--sync]\n"
    "                     [--codec lzss|lzma] [--exit-status setup|zero] [--code-page utf-8|ansi]\n"
    "                     [--icon ICO] [--version-info KEY=VALUE]...\n"
    "                     [--execution-level LEVEL | --manifest FILE] -o OUT\n"
    "       qelpack info [--json] PKG\n"
    "       qelpack verify [--json] PKG\n"
    "       qelpack extract PKG [--sync] -o OUT\n"
    "       qelpack --version\n"
    "       qelpack --help (or -h, or /?)\n"
    "\n"
    "build    append LIB, compressed, and an optional stored NAME to the stub\n"
    "         image STUB, writing the package OUT. The stored name replaces the\n"
    "         package's file name in the path handed to the library's Setup\n"
    "         entry. LIB is coded with LZSS and with LZMA and the smaller kept\n"
    "         (LZMA, smaller for all but small libraries, has the stub hold the\n"
    "         library in memory as it expands it); --codec lzss or --codec lzma\n"
    "         takes that codec alone. A library that coding would make larger is\n"
    "         stored as it is. --fast trades size for speed: the\n"
    "         greedy LZSS encoder, or LZMA's fast mode, instead of the optimal one.\n"
    "         Without --stub, the stub for LIB's kind is taken from the stubs\n"
    "         beside qelpack (qelsetup-win32.exe for an i386 DLL,\n"
    "         qelsetup-win64.exe for an x86-64 DLL, qelsetup-posix for an ELF\n"
    "         library). LIB must be a library of the stub's kind that exports\n"
    "         Setup and imports only DLLs Windows has in its system directory;\n"
    "         --force packs it even when it is not (into a package that cannot\n"
    "         run). NAME must be a plain ASCII file name Windows allows (with\n"
    "         --code-page utf-8, any UTF-8 file name Windows allows).\n"
    "         --exit-status setup       the package exits with Setup's result, and\n"
    "                                   with 1603, 1157 or 127 when Setup never ran\n"
    "                                   (zero, the default: every road exits 0)\n"
    "         With a Windows stub, these write the package's resources:\n"
    "         --icon ICO                the application icon: every image of ICO\n"
    "         --version-info KEY=VALUE  a version string (repeatable); KEY is one of\n"
    "                                   ProductName, FileDescription, CompanyName,\n"
    "                                   LegalCopyright, ProductVersion, FileVersion,\n"
    "                                   OriginalFilename, InternalName, Comments\n"
    "         --execution-level LEVEL   a manifest requesting asInvoker,\n"
    "                                   highestAvailable or requireAdministrator\n"
    "         --manifest FILE           a manifest of your own (well-formed XML)\n"
    "         --code-page utf-8         the manifest sets the process's ANSI code\n"
    "                                   page to UTF-8 (Windows 10 1903 and later),\n"
    "                                   so Setup receives its path exactly\n"
    "info     print the trailer's fields, the stored name, the integrity record\n"
    "         and the certificate table (of a signed package) of PKG\n"
    "verify   check PKG beyond what the stub checks; exit 1 with each finding.\n"
    "         The integrity record must match the library, the name and the\n"
    "         stub image; a package without one is noted, not unsound. The\n"
    "         stub must be one qelpack knows by the digest of its code and\n"
    "         data (resources, settings and signature left out): one of the\n"
    "         stubs beside it or of an earlier release. Any other stub exits 3:\n"
    "         no damage found, but qelpack cannot vouch for what the package\n"
    "         runs. A signed package's certificate table must end the file,\n"
    "         start on a multiple of 8, follow the trailer after at most 7\n"
    "         zero bytes and hold nothing but PKCS#7 signature entries; the\n"
    "         signature itself is not checked\n"
    "extract  expand the library PKG carries into OUT; refused when it does not\n"
    "         match the package's integrity record\n"
    "\n"
    "Option values are read without regard to case (--exit-status Setup,\n"
    "--code-page UTF-8, --execution-level requireadministrator).\n"
    "--json prints one JSON object instead of text. Outputs are written to a\n"
    "temporary file and renamed into place, so a failed run never leaves a\n"
    "partial OUT behind. --sync also syncs OUT and then its directory to\n"
    "disk, so that a crash right after qelpack returns cannot lose it.\n"
    "\n"
    "Exit status: 0 success (verify: the package is sound), 1 failure\n"
    "(verify: the package is damaged), 2 usage error, 3 verify found no\n"
    "damage but cannot vouch for the package.\n";

// A usage error is one line and a pointer to the usage, which would
// otherwise scroll the line out of sight.
int usageError(const std::string& message)
{
    fprintf(stderr, "qelpack: %s\n(qelpack --help shows the usage)\n", message.c_str());
    return EXIT_USAGE;
}

int failure(const std::string& message)
{
    fprintf(stderr, "qelpack: %s\n", message.c_str());
    return EXIT_FAILED;
}

// Options of the form --key VALUE, --key=VALUE or -o VALUE; flags stand alone.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> flags;
    std::string problem;
};

Arguments parseArguments(int argc, char** argv, const std::vector<std::string>& valued,
                         const std::vector<std::string>& flagNames)
{
    Arguments parsed;
    for (int i = 2; i < argc; i++) {
        std::string word = argv[i];
        std::string key = word, value;
        bool inlineValue = false;
        size_t equals = word.find('=');
        if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
            key = word.substr(0, equals);
            value = word.substr(equals + 1);
            inlineValue = true;
        }
        bool isValued = false, isFlag = false;
        for (const std::string& name : valued)
            isValued = isValued || name == key;
        for (const std::string& name : flagNames)
            isFlag = isFlag || name == key;
        if (isValued) {
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    parsed.problem = key + " needs a value";
                    return parsed;
                }
                value = argv[++i];
            }
            parsed.options.push_back({key, value});
        } else if (isFlag && !inlineValue) {
            parsed.flags.push_back(key);
        } else if (word == "--") {
            for (i++; i < argc; i++)
                parsed.positional.push_back(argv[i]);
        } else if (word.size() > 1 && word[0] == '-') {
            parsed.problem = "unknown option " + word;
            return parsed;
        } else {
            parsed.positional.push_back(word);
        }
    }
    return parsed;
}

bool option(const Arguments& arguments, const std::string& a, const std::string& b, std::string* value)
{
    bool found = false;
    for (const auto& entry : arguments.options)
        if (entry.first == a || entry.first == b) {
            *value = entry.second;
            found = true;
        }
    return found;
}

std::string lowerCase(const std::string& text)
{
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return lower;
}

// The one of `spellings` that `value` is, read without regard to case, or
// `value` itself when it is none of them.
std::string spelledAs(const std::string& value, const char* const* spellings, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (lowerCase(value) == lowerCase(spellings[i]))
            return spellings[i];
    return value;
}

// The execution levels a manifest may request, as the manifest spells them.
const char* const EXECUTION_LEVEL_SPELLINGS[] = {"asInvoker", "highestAvailable", "requireAdministrator"};

// --version-info's KEY=VALUE with KEY spelled as the version resource has it.
std::string versionStringSpelled(const std::string& argument)
{
    size_t equals = argument.find('=');
    if (equals == std::string::npos)
        return argument;
    return spelledAs(argument.substr(0, equals), VERSION_KEYS, VERSION_KEY_COUNT) + argument.substr(equals);
}

bool flag(const Arguments& arguments, const std::string& name)
{
    for (const std::string& entry : arguments.flags)
        if (entry == name)
            return true;
    return false;
}

// The resource options of build; the usage problem, or "".
std::string brandOptions(const Arguments& arguments, BrandOptions* brand)
{
    option(arguments, "--icon", "--icon", &brand->iconPath);
    if (option(arguments, "--execution-level", "--execution-level", &brand->executionLevel))
        brand->executionLevel = spelledAs(brand->executionLevel, EXECUTION_LEVEL_SPELLINGS,
                                          sizeof EXECUTION_LEVEL_SPELLINGS / sizeof EXECUTION_LEVEL_SPELLINGS[0]);
    option(arguments, "--manifest", "--manifest", &brand->manifestPath);
    std::string codePage;
    if (option(arguments, "--code-page", "--code-page", &codePage)) {
        if (lowerCase(codePage) != "utf-8" && lowerCase(codePage) != "ansi")
            return "unknown code page " + codePage + " (utf-8 or ansi)";
        brand->utf8CodePage = lowerCase(codePage) == "utf-8";
    }
    for (const auto& entry : arguments.options) {
        if (entry.first != "--version-info")
            continue;
        std::pair<std::string, std::string> versionString;
        std::string problem = parseVersionString(versionStringSpelled(entry.second), &versionString);
        if (!problem.empty())
            return problem;
        brand->versionStrings.push_back(versionString);
    }
    for (const auto& entry : arguments.options)
        if ((entry.first == "--icon" || entry.first == "--manifest" || entry.first == "--execution-level") &&
            entry.second.empty())
            return entry.first + " needs a value";
    return checkBrandOptions(*brand);
}

// The items of a list in one line, `separator` between each two.
std::string listed(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// The resources build wrote, for its report: "icon app.ico, 3 version
// strings, manifest requireAdministrator".
std::string describeBranding(const BrandOptions& brand)
{
    std::vector<std::string> parts;
    if (!brand.iconPath.empty())
        parts.push_back("icon " + brand.iconPath);
    if (!brand.versionStrings.empty())
        parts.push_back(std::to_string(brand.versionStrings.size()) + " version string" +
                        (brand.versionStrings.size() > 1 ? "s" : ""));
    if (!brand.executionLevel.empty())
        parts.push_back("manifest " + brand.executionLevel);
    if (!brand.manifestPath.empty())
        parts.push_back("manifest " + brand.manifestPath);
    if (brand.utf8CodePage)
        parts.push_back("code page UTF-8");
    return listed(parts, ", ");
}

// The codec an option value names, in any letter case.
bool chooseCodec(const std::string& value, PayloadCodec* codec)
{
    std::string name = lowerCase(value);
    if (name != "lzss" && name != "lzma")
        return false;
    *codec = name == "lzma" ? CODEC_LZMA : CODEC_LZSS;
    return true;
}

// Why the summary says the library is stored as it is.
const char* whyStored(PayloadCodec codec)
{
    return codec == CODEC_LZMA   ? "lzma would not make it smaller"
           : codec == CODEC_LZSS ? "lzss would not make it smaller"
                                 : "neither lzss nor lzma would make it smaller";
}

int runBuild(int argc, char** argv)
{
    Arguments arguments = parseArguments(argc, argv,
                                         {"--stub", "--library", "--name", "-o", "--output", "--icon",
                                          "--version-info", "--execution-level", "--manifest", "--exit-status",
                                          "--code-page", "--codec"},
                                         {"--fast", "--force", "--sync"});
    if (!arguments.problem.empty())
        return usageError(arguments.problem);
    BuildOptions options;
    option(arguments, "--stub", "--stub", &options.stubPath);
    if (!option(arguments, "--library", "--library", &options.libraryPath))
        return usageError("build needs --library LIB");
    if (!option(arguments, "-o", "--output", &options.outputPath))
        return usageError("build needs -o OUT");
    if (!arguments.positional.empty())
        return usageError("build takes no operand " + arguments.positional[0]);
    for (const auto& entry : arguments.options)
        if ((entry.first == "--stub" || entry.first == "--library" || entry.first == "-o" ||
             entry.first == "--output") && entry.second.empty())
            return usageError(entry.first + " needs a value");
    options.hasName = option(arguments, "--name", "--name", &options.name);
    options.payload.mode = flag(arguments, "--fast") ? ENCODE_GREEDY : ENCODE_OPTIMAL;
    std::string codec;
    if (option(arguments, "--codec", "--codec", &codec)) {
        if (!chooseCodec(codec, &options.payload.codec))
            return usageError("unknown codec " + codec + " (lzss or lzma)");
    }
    ProgressLine progress;
    if (progressWanted()) {
        options.payload.progress = showProgress;
        options.payload.context = &progress;
    }
    options.force = flag(arguments, "--force");
    std::string problem = brandOptions(arguments, &options.brand);
    if (!problem.empty())
        return usageError(problem);
    std::string exitStatus;
    if (option(arguments, "--exit-status", "--exit-status", &exitStatus)) {
        if (lowerCase(exitStatus) != "setup" && lowerCase(exitStatus) != "zero")
            return usageError("unknown exit status " + exitStatus + " (setup or zero)");
        if (lowerCase(exitStatus) == "setup")
            options.recordFlags |= RECORD_FLAG_EXIT_STATUS;
    }
    options.stubDirectories = stubDirectories(runningExecutablePath());
    syncOutputs = flag(arguments, "--sync");
    BuildReport report;
    std::string error;
    bool built = buildPackage(options, &report, &error);
    endProgress(&progress);
    if (!built)
        return failure(error);
    for (const std::string& problem : report.forced)
        fprintf(stderr, "qelpack: warning (--force): %s\n", printableText(problem).c_str());
    double ratio = report.libraryBytes ? 100.0 * report.streamBytes / report.libraryBytes : 0;
    printf("%s: %llu bytes\n", options.outputPath.c_str(), (unsigned long long)report.packageBytes);
    printf("  stub      %llu bytes (%s)\n", (unsigned long long)report.stubBytes, report.stubPath.c_str());
    if (report.payloadForm == PAYLOAD_STORED)
        printf("  library   %llu bytes, stored as it is (%s)\n", (unsigned long long)report.libraryBytes,
               whyStored(options.payload.codec));
    else
        printf("  library   %llu bytes, compressed to %llu bytes (%.1f%%, %s, %s%s)\n",
               (unsigned long long)report.libraryBytes, (unsigned long long)report.streamBytes, ratio,
               payloadFormName(report.payloadForm), options.payload.mode == ENCODE_GREEDY ? "fast" : "optimal",
               options.payload.codec == CODEC_SMALLEST ? ", the smaller of lzss and lzma" : "");
    printf("  name      %s\n", options.hasName ? ("\"" + printableName(options.name) + "\"").c_str() : "(none)");
    if (brandingRequested(options.brand))
        printf("  resources %s\n", describeBranding(options.brand).c_str());
    printf("  time      %.3f s\n", report.seconds);
    return EXIT_OK;
}

void printInfoJson(const PackageInfo& info)
{
    const PackageTrailer& trailer = info.trailer;
    bool nameKnown = info.hasName && info.nameTerminated;
    std::string table = "null";
    if (info.hasCertificateTable)
        table = "{\"offset\": " + std::to_string(info.certificateOffset) + ", \"size\": " +
                std::to_string(info.certificateSize) + "}";
    std::string record = "null";
    if (info.record.present)
        record = "{\"flags\": " + std::to_string(info.record.flags) + ", \"librarySize\": " +
                 std::to_string(info.record.librarySize) + ", \"libraryDigest\": \"" +
                 digestText(info.record.libraryDigest) + "\", \"imageDigest\": " +
                 (info.record.form == 2 ? "\"" + digestText(info.record.imageDigest) + "\"" : std::string("null")) +
                 ", \"recordDigest\": \"" + digestText(info.record.check) + "\"}";
    printf("{\"fileSize\": %llu, \"payloadOffset\": %u, \"payloadEnd\": %u, \"reserved\": %u, "
           "\"nameOffset\": %u, \"signature\": \"QelSetup\", \"name\": %s, \"nameBytes\": %s, \"codec\": \"%s\", "
           "\"record\": %s, \"certificateTable\": %s}\n",
           (unsigned long long)info.fileSize, trailer.payloadOffset, trailer.payloadEnd, trailer.reserved,
           trailer.nameOffset, nameKnown ? jsonString(info.name).c_str() : "null",
           nameKnown ? jsonHexBytes(info.name).c_str() : "null", payloadFormName(payloadForm(&info.record)),
           record.c_str(), table.c_str());
}

// The integrity record's lines of info's text output.
void printRecord(const PackageRecord& record)
{
    if (!record.present) {
        printf("record         (none: built by an older qelpack or another writer)\n");
        return;
    }
    printf("record         QelCheck%s\n", record.form == 1 ? " (first form, without the image's digest)" : "");
    std::string meanings;
    if (record.flags & RECORD_FLAG_EXIT_STATUS)
        meanings += ", exit with Setup's result";
    if (record.flags & RECORD_FLAG_LANE_DIGEST)
        meanings += ", the library's digest in lanes";
    printf("flags          0x%08x%s\n", record.flags, meanings.empty() ? "" : (" (" + meanings.substr(2) + ")").c_str());
    printf("library size   %u\n", record.librarySize);
    printf("library digest %s\n", digestText(record.libraryDigest).c_str());
    if (record.form == 2)
        printf("image digest   %s\n", digestText(record.imageDigest).c_str());
    printf("record digest  %s\n", digestText(record.check).c_str());
}

// "" when the package at `path` opens for reading; else why not, in
// qelpack's words.
std::string unopenable(const std::string& path)
{
    FILE* stream = openFile(path, "rb");
    if (!stream)
        return fileFailureText("open", path, FILE_FOR_READING, lastFileFailure());
    fclose(stream);
    return "";
}

int runInfo(int argc, char** argv)
{
    Arguments arguments = parseArguments(argc, argv, {}, {"--json"});
    if (!arguments.problem.empty())
        return usageError(arguments.problem);
    if (arguments.positional.size() != 1)
        return usageError("info takes one package");
    PackageInfo info;
    std::string error = unopenable(arguments.positional[0]);
    if (!error.empty() || !inspectPackage(arguments.positional[0], &info, &error))
        return failure(error);
    if (flag(arguments, "--json")) {
        printInfoJson(info);
        return EXIT_OK;
    }
    const PackageTrailer& trailer = info.trailer;
    printf("file size      %llu\n", (unsigned long long)info.fileSize);
    printf("payloadOffset  %u\n", trailer.payloadOffset);
    printf("payloadEnd     %u\n", trailer.payloadEnd);
    printf("reserved       %u\n", trailer.reserved);
    printf("nameOffset     %u\n", trailer.nameOffset);
    printf("signature      QelSetup\n");
    printf("payload        %s\n", payloadFormName(payloadForm(&info.record)));
    if (!info.hasName)
        printf("name           (none: the package's own path is handed over)\n");
    else if (!info.nameTerminated)
        printf("name           (not terminated before the trailer)\n");
    else
        printf("name           \"%s\"\n", printableName(info.name).c_str());
    printRecord(info.record);
    if (info.hasCertificateTable)
        printf("certificates   offset %u, %u bytes\n", info.certificateOffset, info.certificateSize);
    else
        printf("certificates   (none: the package is not signed)\n");
    return EXIT_OK;
}

const char* verdictName(Verdict verdict)
{
    return verdict == VERDICT_SOUND ? "sound" : verdict == VERDICT_DAMAGED ? "damaged" : "cannot vouch";
}

int verdictStatus(Verdict verdict)
{
    return verdict == VERDICT_SOUND ? EXIT_OK : verdict == VERDICT_DAMAGED ? EXIT_FAILED : EXIT_UNVOUCHED;
}

// The stub verify identified: its identity, and which stub it is (name
// null when none qelpack knows; release null for one of this qelpack's).
std::string stubJson(const Verification& verification)
{
    if (!verification.hasStub)
        return "null";
    const KnownStub& stub = verification.stub;
    bool known = !stub.name.empty();
    return "{\"identity\": \"" + digestText(verification.stubIdentity) + "\", \"known\": " +
           (known ? "true" : "false") + ", \"name\": " + (known ? jsonString(stub.name) : "null") +
           ", \"release\": " + (known && !stub.release.empty() ? jsonString(stub.release) : "null") + "}";
}

void printVerifyJson(const Verification& verification)
{
    Verdict verdict = verdictOf(verification);
    printf("{\"sound\": %s, \"verdict\": \"%s\", \"exitStatus\": %d, \"findings\": %s, \"unvouched\": %s, "
           "\"checked\": %s, \"notes\": %s, \"stub\": %s}\n",
           verdict == VERDICT_SOUND ? "true" : "false", verdictName(verdict), verdictStatus(verdict),
           jsonStringArray(verification.findings).c_str(), jsonStringArray(verification.unvouched).c_str(),
           jsonStringArray(verification.checked).c_str(), jsonStringArray(verification.notes).c_str(),
           stubJson(verification).c_str());
}

int runVerify(int argc, char** argv)
{
    Arguments arguments = parseArguments(argc, argv, {}, {"--json"});
    if (!arguments.problem.empty())
        return usageError(arguments.problem);
    if (arguments.positional.size() != 1)
        return usageError("verify takes one package");
    const std::string& path = arguments.positional[0];
    Verification verification;
    std::string error = unopenable(path);
    if (!error.empty() ||
        !verifyPackage(path, knownStubs(stubDirectories(runningExecutablePath())), &verification, &error))
        return failure(error);
    Verdict verdict = verdictOf(verification);
    if (flag(arguments, "--json")) {
        printVerifyJson(verification);
    } else {
        if (verdict == VERDICT_SOUND)
            printf("%s: sound\n", path.c_str());
        // A finding is one line; whatever it quotes from the package is
        // shown escaped, so that no byte of it can rewrite the line.
        for (const std::string& finding : verification.findings)
            printf("%s: %s\n", path.c_str(), printableText(finding).c_str());
        for (const std::string& reason : verification.unvouched)
            printf("%s: cannot vouch for it: %s\n", path.c_str(), printableText(reason).c_str());
        if (verdict == VERDICT_UNVOUCHED)
            printf("%s: no damage found in what was checked: %s\n", path.c_str(),
                   printableText(listed(verification.checked, "; ")).c_str());   // an item may hold "and"
        for (const std::string& note : verification.notes)
            printf("%s: note: %s\n", path.c_str(), printableText(note).c_str());
    }
    return verdictStatus(verdict);
}

int runExtract(int argc, char** argv)
{
    Arguments arguments = parseArguments(argc, argv, {"-o", "--output"}, {"--sync"});
    if (!arguments.problem.empty())
        return usageError(arguments.problem);
    std::string outputPath;
    if (!option(arguments, "-o", "--output", &outputPath))
        return usageError("extract needs -o OUT");
    if (outputPath.empty())
        return usageError("-o needs a value");
    if (arguments.positional.size() != 1)
        return usageError("extract takes one package");
    syncOutputs = flag(arguments, "--sync");
    uint64_t written = 0;
    std::string error = unopenable(arguments.positional[0]);
    if (!error.empty() || !extractPackage(arguments.positional[0], outputPath, &written, &error))
        return failure(error);
    printf("%s: %llu bytes\n", outputPath.c_str(), (unsigned long long)written);
    return EXIT_OK;
}

} // namespace

int runCommand(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "qelpack: no command given\n%s", USAGE);
        return EXIT_USAGE;
    }
    std::string command = argv[1];
    if (command == "--version") {
        printf("qelpack %s\n", QEL_VERSION);
        return EXIT_OK;
    }
    if (command == "help") {
        fputs(USAGE, stdout);
        return EXIT_OK;
    }
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h") || !strcmp(argv[i], "/?")) {
            fputs(USAGE, stdout);
            return EXIT_OK;
        }
    if (command == "build")
        return runBuild(argc, argv);
    if (command == "info")
        return runInfo(argc, argv);
    if (command == "verify")
        return runVerify(argc, argv);
    if (command == "extract")
        return runExtract(argc, argv);
    return usageError("unknown command " + command);
}

// Memory that cannot be had ends the command with a message, never an
// abort. Each command's own reading keeps within a bound that does not
// follow the package's size, so this is the last word, not the usual one.
int runProgram(int argc, char** argv)
{
    try {
        return runCommand(argc, argv);
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "qelpack: out of memory\n");
        return EXIT_FAILED;
    }
}
