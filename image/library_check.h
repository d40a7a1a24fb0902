// What a stub can hand over to: a Windows stub loads a DLL built for its
// own machine, the POSIX stub an ELF shared library for its own, and either looks up an
// entry named exactly "Setup". One implementation for qelpack build (before
// it packs) and qelpack verify (on what a package carries), and the kind of
// stub a library needs, for build to pick one.
#ifndef QEL_LIBRARY_CHECK_H
#define QEL_LIBRARY_CHECK_H

#include <stdint.h>

#include <string>
#include <vector>

#include "image/byte_view.h"

struct PeImage;

// The platform a stub runs on, and the machine it is built for: the PE
// machine for Windows, the ELF one for POSIX (0: not known, not checked).
struct StubTarget {
    bool windows = false;
    uint16_t machine = 0;
};

// A stub's target from its parsed PE headers, or, for null, the POSIX
// stub's, read from `image` (the stub, or a package that starts with it).
StubTarget stubTargetOf(const PeImage* stub, ByteView image);

// A stub's target from its bytes: PE images are Windows stubs, anything
// else the POSIX stub.
StubTarget stubTargetOfImage(ByteView stub);

// The target whose stub can carry `library`; false with a reason when the
// library is neither a Windows DLL nor an ELF shared library.
bool libraryTarget(ByteView library, StubTarget* target, std::string* error);

// A short name for a target: "32-bit Windows (i386)", "POSIX (x86-64)", ...
std::string describeTarget(const StubTarget& target);

// Every reason a stub of `target` could not hand over to `library`, each
// beginning with `subject` ("the payload", a file name); empty when it can.
std::vector<std::string> checkLibrary(ByteView library, const StubTarget& target,
                                      const std::string& subject);

#endif
