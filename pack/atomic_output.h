// Output files that appear whole or not at all: bytes go to a temporary
// file beside the destination, which is renamed into place only after
// everything was written. A crash or a failure never leaves a partial file
// under the destination's name.
//
// Durability is a separate choice. By default nothing is synced, as other
// build tools do: an fsync makes the file system commit every other dirty
// file of a running build first, which can make a short run several times
// slower. With syncOutputs set, the file is synced before the rename and
// its directory after it, so the output survives a crash that comes right
// after the commit returns.
#ifndef QEL_ATOMIC_OUTPUT_H
#define QEL_ATOMIC_OUTPUT_H

#include <stdio.h>
#include <sys/types.h>

#include <string>

struct AtomicOutput {
    std::string finalPath;
    std::string temporaryPath;
    FILE* stream = nullptr;
    int descriptor = -1;   // the stream's, which it closes
    mode_t mode = 0644;
};

// How the output's stream writes: plainly, or through the digest of
// pack/digested_output.h.
enum OutputStreamKind { PLAIN_OUTPUT, DIGESTED_OUTPUT };

// Set by qelpack's --sync; false by default.
extern bool syncOutputs;

// Creates the temporary file and its stream, of `kind`; false with a
// reason. A digested stream takes the digest a record with the flags
// `recordFlags` names.
bool openAtomicOutput(AtomicOutput* output, const std::string& path, mode_t mode, OutputStreamKind kind,
                      std::string* error, uint32_t recordFlags = 0);

// Flushes, closes and renames into place; on a failure before the rename
// the temporary file is removed, the destination is untouched, and false is
// returned with a reason. With syncOutputs, a failure to sync the directory
// after the rename is reported too: the output is then in place and whole,
// but a crash could still lose it, and the reason says so.
bool commitAtomicOutput(AtomicOutput* output, std::string* error);

// Closes and removes the temporary file; the destination is untouched.
void abandonAtomicOutput(AtomicOutput* output);

#endif
