// For the analysis only (proof/run.sh): the host around the package
// reading, as payload_extraction.cpp meets it. Every answer is any answer
// the declaration allows: the package's size any uint32_t, the stub's
// flags any, each open may fail, the library file may or may not be held
// and its digest is any value, the hand-over path is any string that fits
// its buffer and its file name's separator any place in that buffer, or
// none. The package and the library file are the streams of the stream
// model (proof/model/expand/byte_stream.h) and the C library's fseek,
// ftell and fclose as Frama-C's contracts of them say.
#include <stdint.h>
#include <stdio.h>

#include "__fc_builtin.h"
#include "bootstrap/error_reporting.h"
#include "bootstrap/stub_settings.h"
#include "package/package_trailer.h"
#include "platform/library_file.h"
#include "platform/package_file.h"

static FILE packageStream;
static FILE libraryStream;

/*@ assigns \result \from \nothing; */
uint32_t packageSize(FILE* package);

/*@ assigns \result \from \nothing; */
uint32_t stubSettingsFlags(void);

/*@ requires \valid_read(text);
    assigns \nothing; */
void reportError(const char* text);

FILE* openPackageFile(ModuleHandle module)
{
    (void)module;
    return Frama_C_nondet(0, 1) ? &packageStream : 0;
}

FILE* createLibraryFile(uint32_t recordFlags)
{
    (void)recordFlags;
    return Frama_C_nondet(0, 1) ? &libraryStream : 0;
}

/*@ requires \valid(written) && \valid(contentDigest);
    assigns *contentDigest, \result \from \nothing;
    ensures \initialized(contentDigest); */
int holdLibraryFile(FILE* written, uint64_t* contentDigest);

/*@ assigns \nothing; */
void removeLibraryFile(void);

// Any string of up to PATH_BUFFER_SIZE - 1 characters, or on a failure any
// bytes that end in a zero.
static int fillPath(char* buffer)
{
    Frama_C_make_unknown(buffer, PATH_BUFFER_SIZE);
    buffer[Frama_C_unsigned_int_interval(0, PATH_BUFFER_SIZE - 1)] = 0;
    return Frama_C_nondet(0, 1);
}

int queryHandOverPath(ModuleHandle module, char* buffer)
{
    (void)module;
    return fillPath(buffer);
}

int queryShortHandOverPath(ModuleHandle module, char* buffer)
{
    (void)module;
    return fillPath(buffer);
}

// Any place in the buffer, or none: every place a real separator takes.
/*@ assigns \result, Frama_C_entropy_source \from path, Frama_C_entropy_source;
    ensures \result == \null || \exists integer k; 0 <= k < PATH_BUFFER_SIZE && \result == path + k; */
char* findFileNameSeparator(char* path)
{
    if (Frama_C_nondet(0, 1))
        return 0;
    return path + Frama_C_unsigned_int_interval(0, PATH_BUFFER_SIZE - 1);
}
