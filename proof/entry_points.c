// For the analysis only (proof/run.sh): the entry point Eva starts from.
// main runs the stub's extraction whole, from the package's opening to the
// library file's close, on a package of any size and content (the stream
// of proof/model/expand/byte_stream.h) with the host of
// proof/model/host_model.c; it reaches every decoder as the stub calls
// it. The bit reader, the x86 filter and the branches' join are also
// called on their own, with any counts, sizes, directions and layouts,
// which the stub never uses. The other
// entry points each reach one part, for the planted faults of
// proof/run.sh --teeth.
#include <stdint.h>
#include <stdio.h>

#include "__fc_builtin.h"
#include "expand/bit_reader.h"
#include "expand/branch_join.h"
#include "expand/lzma_decoder.h"
#include "expand/lzss_expander.h"
#include "expand/x86_filter.h"
#include "package/package_reading.h"
#include "package/payload_extraction.h"

// The LZMA output and the filtered library: one byte for every value of a
// uint32_t size. Whether a decoder keeps within `size` of them is proven
// by WP from the decoders' contracts (proof/run.sh).
static unsigned char library[(uint64_t)UINT32_MAX + 1];

static FILE stream;

// Bits read in any order, any number of times, with any count.
void readAnyBits(void)
{
    BitReader* reader = openBitReader(&stream);
    if (!reader)
        return;
    while (Frama_C_nondet(0, 1)) {
        if (Frama_C_nondet(0, 1))
            readBit(reader);
        else
            readBits(reader, Frama_C_int_interval(-64, 64));
    }
    closeBitReader(reader, Frama_C_nondet(0, 1));
}

void expandAnyStream(void)
{
    Frama_C_make_unknown((char*)streamModelBuffer, sizeof(streamModelBuffer));
    BitReader* reader = openBitReader(&stream);
    if (!reader)
        return;
    expandStream(reader, &stream);
    closeBitReader(reader, 0);
}

void decodeAnyPayload(void)
{
    uint32_t size = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    decodeLzmaPayload(&stream, library, size);
}

void filterAnyLibrary(void)
{
    uint32_t size = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    Frama_C_make_unknown((char*)library, sizeof(library));
    filterX86Branches(library, size, Frama_C_int_interval(0, 1));
}

// The reading of any package up to its payload, and the record's check,
// for any stub's flags: the part of the extraction that the planted fault
// in the stored name's reading needs (proof/run.sh --teeth).
void readAnyPackage(void)
{
    static FILE package;
    static PackageCopy copy;
    if (readPackage(&package, &copy))
        recordHolds(&copy, Frama_C_unsigned_int_interval(0, UINT32_MAX));
}

// The extraction of any package: any size, any bytes, any answers of the
// host.
void extractAnyPackage(void)
{
    Frama_C_make_unknown((char*)streamModelBuffer, sizeof(streamModelBuffer));
    extractPayload();
}

// The join of any parts laid out in any room, the choices read from the
// model's stream.
void joinAnyParts(void)
{
    BranchLayout layout;
    layout.codeSize = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    layout.callSize = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    layout.jumpSize = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    uint32_t size = Frama_C_unsigned_int_interval(0, UINT32_MAX);
    if (!branchRoom(size, layout))
        return;
    Frama_C_make_unknown((char*)library, sizeof(library));
    joinBranches(library, size, library + (size - layout.codeSize), library + size, layout, &stream);
}

int main(void)
{
    readAnyBits();
    filterAnyLibrary();
    joinAnyParts();
    extractAnyPackage();
    return 0;
}
