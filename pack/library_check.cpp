// The library checks shared by qelpack build and verify. The headers are
// read with the same bounds-checked readers the rest of qelpack uses, so a
// library of any shape, even garbage, only ever yields a finding.
#include "pack/library_check.h"

#include <stdio.h>

#include <algorithm>

#include "pack/elf_image.h"
#include "pack/pe_image.h"

namespace {

bool contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The export problem, with the fix when the name is only there decorated.
std::string missingSetup(const std::vector<std::string>& exports, const std::string& subject)
{
    std::string finding = subject + " exports no entry named \"Setup\"";
    if (contains(exports, "Setup@4") || contains(exports, "_Setup@4"))
        finding += "; it exports the stdcall-decorated Setup@4: link it with -Wl,--kill-at, or export it"
                   " through a .def file line \"Setup\"";
    return finding;
}

} // namespace

StubTarget stubTargetOf(const PeImage* stub)
{
    StubTarget target;
    if (stub) {
        target.windows = true;
        target.machine = stub->machine;
    }
    return target;
}

StubTarget stubTargetOfImage(const std::vector<unsigned char>& stub)
{
    PeImage image;
    std::string ignored;
    bool isPe = looksLikePeImage(stub) && parsePeImage(stub, &image, &ignored);
    return stubTargetOf(isPe ? &image : nullptr);
}

bool libraryTarget(const std::vector<unsigned char>& library, StubTarget* target, std::string* error)
{
    *target = StubTarget();
    if (looksLikeElfImage(library))
        return true;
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

std::string describeTarget(const StubTarget& target)
{
    if (!target.windows)
        return "POSIX";
    if (target.machine == PE_MACHINE_I386)
        return "32-bit Windows (i386)";
    if (target.machine == PE_MACHINE_AMD64)
        return "64-bit Windows (x86-64)";
    char machine[32];
    snprintf(machine, sizeof machine, "Windows (machine 0x%04X)", target.machine);
    return machine;
}

std::vector<std::string> checkLibrary(const std::vector<unsigned char>& library, const StubTarget& target,
                                      const std::string& subject)
{
    std::vector<std::string> findings;
    if (!target.windows) {
        if (!looksLikeElfImage(library))
            findings.push_back(subject + " is not an ELF shared library");
        else if (!contains(elfExportedNames(library), "Setup"))
            findings.push_back(missingSetup({}, subject));
        return findings;
    }
    PeImage image;
    std::string ignored;
    if (!parsePeImage(library, &image, &ignored) || !(image.characteristics & PE_CHARACTERISTIC_DLL)) {
        findings.push_back(subject + " is not a Windows DLL");
        return findings;
    }
    if (image.machine != target.machine) {
        StubTarget built{true, image.machine};
        findings.push_back(subject + " is built for another machine than the stub: a " + describeTarget(built) +
                           " DLL for a " + describeTarget(target) + " stub");
    }
    std::vector<std::string> exports = peExportedNames(library, image);
    if (!contains(exports, "Setup"))
        findings.push_back(missingSetup(exports, subject));
    return findings;
}
