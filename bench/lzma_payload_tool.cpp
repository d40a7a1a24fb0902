// lzma_payload_tool [--fast] IN OUT: the library's LZMA payload as qelpack
// writes it (the x86 filter, then the encoder), for sizing and timing
// against xz.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "encode/lzma_encoder.h"
#include "expand/x86_filter.h"
#include "pack/file_bytes.h"

int main(int argc, char** argv)
{
    bool fast = argc == 4 && strcmp(argv[1], "--fast") == 0;
    if (argc != 3 && !fast) {
        fprintf(stderr, "usage: lzma_payload_tool [--fast] IN OUT\n");
        return 2;
    }
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readFileBytes(argv[argc - 2], &bytes, &error)) {
        fprintf(stderr, "lzma_payload_tool: %s\n", error.c_str());
        return 1;
    }
    filterX86Branches(bytes.data(), (uint32_t)bytes.size(), X86_FILTER_ENCODE);
    std::vector<unsigned char> stream;
    LzmaEncoderSettings settings = {fast ? 1 : 0, 0, 0, 0};
    if (!encodeLzmaPayload(bytes.data(), bytes.size(), &settings, &stream))
        return 1;
    FILE* output = fopen(argv[argc - 1], "wb");
    if (!output)
        return 1;
    size_t written = fwrite(stream.data(), 1, stream.size(), output);
    return fclose(output) == 0 && written == stream.size() ? 0 : 1;
}
