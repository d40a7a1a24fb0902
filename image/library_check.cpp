// The library checks shared by qelpack build and verify. The headers are
// read with the same bounds-checked readers the rest of qelpack uses, so a
// library of any shape, even garbage, only ever yields a finding, in memory
// and time that grow with its size alone. The names a finding quotes are
// as the library holds them: whoever prints a finding escapes it.
#include "image/library_check.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>

#include "image/elf_image.h"
#include "image/pe_image.h"
#include "image/system_libraries.h"

namespace {

enum { ELF_MACHINE_I386 = 3, ELF_MACHINE_X86_64 = 62, ELF_MACHINE_AARCH64 = 183 };

bool contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// An export that is Setup under a compiler's decoration, and the fix for
// it; "" when the name is not one.
std::string setupLookAlikeFix(const std::string& name)
{
    if (name.compare(0, 8, "_Z5Setup") == 0 || name.compare(0, 8, "?Setup@@") == 0)
        return "the C++ compiler's mangled name for Setup: declare it extern \"C\" (extern \"C\" int"
               " Setup(char *handOverPath), with __declspec(dllexport) and __stdcall on Windows)";
    std::string bare = name.substr(!name.empty() && (name[0] == '_' || name[0] == '@') ? 1 : 0);
    if (bare.compare(0, 6, "Setup@") == 0)
        return "the stdcall-decorated name of Setup: link it with -Wl,--kill-at, or export it through a .def"
               " file line \"Setup\" (EXPORTS, then Setup)";
    if (name == "_Setup")
        return "Setup with a leading underscore: export it through a .def file line \"Setup=_Setup\"";
    std::string lower = name;
    for (char& c : lower)
        c = (char)tolower((unsigned char)c);
    if (lower == "setup")
        return "another letter case: the look-up is case-sensitive, name the function Setup";
    return "";
}

// The export problem, with the fix when the name is only there decorated.
std::string missingSetup(const std::vector<std::string>& exports, const std::string& subject)
{
    std::string finding = subject + " exports no entry named \"Setup\"";
    for (const std::string& name : exports) {
        std::string fix = setupLookAlikeFix(name);
        if (!fix.empty())
            return finding + "; it exports " + name + ", " + fix;
    }
    return finding;
}

// A library whose export table is past what qelpack reads.
std::string tooManyNames(const std::string& subject, const std::string& count, unsigned limit)
{
    return subject + " exports " + count + " " + std::to_string(limit) +
           " names, the most qelpack reads (a DLL's export ordinals are 16-bit; no library a stub loads needs"
           " as many)";
}

// DLLs the stub's system-only search cannot find, with the fix.
std::string unshippedImports(const std::vector<std::string>& others, const std::string& subject)
{
    std::string names;
    for (size_t i = 0; i < others.size(); i++)
        names += (i == 0 ? "" : i + 1 == others.size() ? " and " : ", ") + others[i];
    return subject + " imports " + names + ", which Windows does not provide in its system directory, the only"
           " place the stub lets a library's imports load from, so it can never load (\"Cannot load secondary"
           " setup.\"): link the runtime statically (-static with MinGW, /MT with MSVC), or load such a DLL"
           " yourself by its full path from Setup";
}

} // namespace

StubTarget stubTargetOf(const PeImage* stub, ByteView image)
{
    StubTarget target;
    target.windows = stub != nullptr;
    target.machine = stub ? stub->machine : (uint16_t)elfMachine(image);
    return target;
}

StubTarget stubTargetOfImage(ByteView stub)
{
    PeImage image;
    std::string ignored;
    bool isPe = looksLikePeImage(stub) && parsePeImage(stub, &image, &ignored);
    return stubTargetOf(isPe ? &image : nullptr, stub);
}

bool libraryTarget(ByteView library, StubTarget* target, std::string* error)
{
    *target = StubTarget();
    if (looksLikeElfImage(library)) {
        target->machine = (uint16_t)elfMachine(library);
        return true;
    }
    PeImage image;
    std::string ignored;
    if (looksLikePeImage(library) && parsePeImage(library, &image, &ignored) &&
        (image.characteristics & PE_CHARACTERISTIC_DLL)) {
        target->windows = true;
        target->machine = image.machine;
        return true;
    }
    *error = "it is neither a Windows DLL nor an ELF shared library";
    return false;
}

// The ELF machines named by name; others by number.
static std::string elfMachineName(uint16_t machine)
{
    switch (machine) {
    case ELF_MACHINE_I386: return "i386";
    case ELF_MACHINE_X86_64: return "x86-64";
    case ELF_MACHINE_AARCH64: return "AArch64";
    default: return "machine " + std::to_string(machine);
    }
}

std::string describeTarget(const StubTarget& target)
{
    if (!target.windows)
        return target.machine ? "POSIX (" + elfMachineName(target.machine) + ")" : "POSIX";
    if (target.machine == PE_MACHINE_I386)
        return "32-bit Windows (i386)";
    if (target.machine == PE_MACHINE_AMD64)
        return "64-bit Windows (x86-64)";
    char machine[32];
    snprintf(machine, sizeof machine, "Windows (machine 0x%04X)", target.machine);
    return machine;
}

std::vector<std::string> checkLibrary(ByteView library, const StubTarget& target,
                                      const std::string& subject)
{
    std::vector<std::string> findings;
    if (!target.windows) {
        if (!looksLikeElfImage(library)) {
            findings.push_back(subject + " is not an ELF shared library");
            return findings;
        }
        uint16_t machine = (uint16_t)elfMachine(library);
        if (target.machine && machine != target.machine)
            findings.push_back(subject + " is built for another machine than the stub: an ELF library for " +
                               elfMachineName(machine) + " for a " + describeTarget(target) + " stub");
        bool more = false;
        std::vector<std::string> exports = elfExportedNames(library, &more);
        if (more) {
            findings.push_back(tooManyNames(subject, "more than", ELF_EXPORT_NAME_LIMIT));
            return findings;
        }
        if (!contains(exports, "Setup"))
            findings.push_back(missingSetup(exports, subject));
        return findings;
    }
    PeImage image;
    std::string problem;
    if (!parsePeImage(library, &image, &problem) || !(image.characteristics & PE_CHARACTERISTIC_DLL)) {
        bool unread = looksLikePeImage(library) && !problem.empty();
        findings.push_back(subject + " is not a Windows DLL" + (unread ? " qelpack can read: " + problem : ""));
        return findings;
    }
    if (image.machine != target.machine) {
        StubTarget built{true, image.machine};
        findings.push_back(subject + " is built for another machine than the stub: a " + describeTarget(built) +
                           " DLL for a " + describeTarget(target) + " stub");
    }
    uint32_t nameCount = peExportNameCount(library, image);
    if (nameCount > PE_EXPORT_NAME_LIMIT) {
        findings.push_back(tooManyNames(subject, std::to_string(nameCount) + ", more than", PE_EXPORT_NAME_LIMIT));
        return findings;
    }
    std::vector<std::string> exports = peExportedNames(library, image);
    if (!contains(exports, "Setup"))
        findings.push_back(missingSetup(exports, subject));
    std::vector<std::string> others = nonSystemLibraries(peImportedLibraries(library, image));
    if (!others.empty())
        findings.push_back(unshippedImports(others, subject));
    return findings;
}
