// Reads just enough of an ELF shared library to tell its machine and what
// it exports, so qelpack can check a POSIX package's library as it does a
// DLL's.
#ifndef QEL_ELF_IMAGE_H
#define QEL_ELF_IMAGE_H

#include <string>
#include <vector>

#include "image/byte_view.h"

// True when `bytes` begin with the ELF magic.
bool looksLikeElfImage(ByteView bytes);

// The machine the ELF file is built for (e_machine: 3 i386, 62 x86-64),
// or 0 when the header is cut off.
unsigned elfMachine(ByteView bytes);

// What qelpack reads of a library's dynamic symbols at most, so that a
// crafted file costs memory and time in proportion to its size: 65,536
// defined names (as for a DLL, whose ordinals are 16-bit; a larger table is
// refused, not read), each cut at 260 bytes, which never makes a name equal
// to one that is looked for. Symbol entries must be at least as large as
// the class's own (16 or 24 bytes), so that entries cannot overlap.
enum { ELF_EXPORT_NAME_LIMIT = 65536, ELF_NAME_LENGTH_LIMIT = 260 };

// The names of the defined functions and objects in the dynamic symbol
// table; empty when there is none or the headers are malformed. At most
// ELF_EXPORT_NAME_LIMIT of them; `more`, when given, tells whether the
// table holds more.
std::vector<std::string> elfExportedNames(ByteView bytes, bool* more = nullptr);

#endif
