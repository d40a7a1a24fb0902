// Fuzzes the LZMA decoder on arbitrary payloads through a real FILE
// stream. The first two bytes are the expected size (little-endian), the
// rest the payload, properties byte first. Every input must end, stay
// inside an output buffer of exactly that size (the sanitizers watch it)
// and read no byte past the payload; a payload accepted once is accepted
// again with the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "expand/lzma_decoder.h"

static int decodeOnce(const uint8_t* payload, size_t payloadSize, unsigned char* output, uint32_t size)
{
    FILE* input = fmemopen(payloadSize ? (void*)payload : (void*)"", payloadSize, "rb");
    if (!input)
        abort();
    int sound = decodeLzmaPayload(input, output, size);
    long consumed = ftell(input);
    fclose(input);
    if (consumed < 0 || (size_t)consumed > payloadSize)
        abort();
    return sound;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    uint32_t expected = (uint32_t)data[0] | (uint32_t)data[1] << 8;
    unsigned char* output = (unsigned char*)malloc(expected ? expected : 1);
    unsigned char* again = (unsigned char*)malloc(expected ? expected : 1);
    if (!output || !again)
        abort();
    if (decodeOnce(data + 2, size - 2, output, expected)) {
        if (!decodeOnce(data + 2, size - 2, again, expected) || memcmp(output, again, expected) != 0)
            abort();
    }
    free(output);
    free(again);
    return 0;
}
