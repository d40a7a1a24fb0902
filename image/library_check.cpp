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

// How a Windows library exports Setup undecorated, the same for MinGW and
// MSVC: a .def file. On 32-bit Windows it is the one way MSVC's linker
// drops the stdcall decoration; GNU ld matches the line to Setup@4.
const char DEF_FILE_FIX[] =
    "add a .def file to the library's sources with the line Setup under EXPORTS, which exports it by that"
    " name (with MinGW, link with -Wl,--enable-stdcall-fixup too, or with -Wl,--kill-at instead of the .def;"
    " MSVC's linker knows no such option and needs the .def)";

// An export that is Setup under a compiler's decoration, and the fix for
// it in a library for `target`; "" when the name is not one.
std::string setupLookAlikeFix(const std::string& name, const StubTarget& target)
{
    bool mangled = name.compare(0, 8, "_Z5Setup") == 0 || name.compare(0, 8, "?Setup@@") == 0;
    if (mangled && !target.windows)
        return "the C++ compiler's mangled name for Setup: declare it extern \"C\" (extern \"C\" int"
               " Setup(char *handOverPath))";
    if (mangled)
        return "the C++ compiler's mangled name for Setup: declare it extern \"C\" int __stdcall"
               " Setup(char *handOverPath), and " + std::string(DEF_FILE_FIX);
    if (name.compare(0, 7, "@Setup@") == 0)
        return "the __fastcall name of Setup, which the stub calls as __stdcall: declare it int __stdcall"
               " Setup(char *handOverPath), and " + std::string(DEF_FILE_FIX);
    if (name.compare(0, 7, "_Setup@") == 0)
        return "MSVC's stdcall decoration of Setup: add a .def file to the library's sources with the line Setup"
               " under EXPORTS, which exports it by that name (MSVC's linker drops the decoration only so)";
    if (name.compare(0, 6, "Setup@") == 0)
        return "the GNU linker's stdcall decoration of Setup (MinGW): link with -Wl,--kill-at, or add a .def file"
               " to the library's sources with the line Setup under EXPORTS and link with"
               " -Wl,--enable-stdcall-fixup";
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
std::string missingSetup(const std::vector<std::string>& exports, const StubTarget& target,
                         const std::string& subject)
{
    std::string finding = subject + " exports no entry named \"Setup\"";
    for (const std::string& name : exports) {
        std::string fix = setupLookAlikeFix(name, target);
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

// What a file that is no Windows DLL is instead, for a refusal.
static std::string whyNotADll(ByteView library)
{
    PeImage image;
    std::string problem;
    if (!looksLikePeImage(library))
        return looksLikeElfImage(library) ? "it is an ELF image"
                                          : "it is neither a Windows DLL nor an ELF shared library, and no PE or"
                                            " ELF image at all";
    if (!parsePeImage(library, &image, &problem))
        return "its PE headers cannot be read (" + problem + ")";
    if (!(image.characteristics & PE_CHARACTERISTIC_DLL))
        return "it is a Windows program (an EXE)";
    return "it is a Windows DLL";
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
    *error = whyNotADll(library);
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
            findings.push_back(missingSetup(exports, target, subject));
        return findings;
    }
    PeImage image;
    std::string problem;
    if (!parsePeImage(library, &image, &problem) || !(image.characteristics & PE_CHARACTERISTIC_DLL)) {
        findings.push_back(subject + " is not a Windows DLL: " + whyNotADll(library));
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
        findings.push_back(missingSetup(exports, target, subject));
    std::vector<std::string> others = nonSystemLibraries(peImportedLibraries(library, image));
    if (!others.empty())
        findings.push_back(unshippedImports(others, subject));
    return findings;
}
