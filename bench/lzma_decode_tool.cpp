// lzma_decode_tool [--peak] PAYLOAD SIZE OUT: decodes an LZMA payload
// (properties byte first) of a SIZE-byte library with the stub's decoder
// into memory and writes it to OUT, for timing against xz -dc. With --peak
// it also prints the process's peak resident memory in KiB on standard
// error (not on Windows, where the tool is built with the stub's options
// to time the decoder as the stub has it under Wine).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "expand/lzma_decoder.h"

int main(int argc, char** argv)
{
    bool peak = argc == 5 && strcmp(argv[1], "--peak") == 0;
    if (argc != 4 && !peak) {
        fprintf(stderr, "usage: lzma_decode_tool [--peak] PAYLOAD SIZE OUT\n");
        return 2;
    }
    FILE* input = fopen(argv[argc - 3], "rb");
    uint32_t size = (uint32_t)strtoul(argv[argc - 2], 0, 10);
    FILE* output = fopen(argv[argc - 1], "wb");
    unsigned char* library = (unsigned char*)malloc(size ? size : 1);
    if (!input || !output || !library) {
        fprintf(stderr, "lzma_decode_tool: cannot open the files\n");
        return 1;
    }
    if (!decodeLzmaPayload(input, library, size)) {
        fprintf(stderr, "lzma_decode_tool: the payload is damaged\n");
        return 1;
    }
    fclose(input);
    int failed = fwrite(library, 1, size, output) != size;
    failed |= fclose(output) != 0;
    free(library);
#if !defined(_WIN32)
    if (peak) {
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        fprintf(stderr, "%ld\n", usage.ru_maxrss);
    }
#endif
    return failed;
}
