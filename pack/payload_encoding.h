// The payload of a package: the library encoded with the codec the author
// chose, or, unless the author chose, in whichever form the stub reads that
// is smallest; stored as it is when coding would make it larger, so that
// no package grows by more than its record, trailer and fill.
#ifndef QEL_PAYLOAD_ENCODING_H
#define QEL_PAYLOAD_ENCODING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "encode/lzss_encoder.h"

// CODEC_SMALLEST codes the library both ways and keeps the smaller.
enum PayloadCodec { CODEC_LZSS, CODEC_LZMA, CODEC_SMALLEST };

struct PayloadSettings {
    PayloadCodec codec = CODEC_SMALLEST;
    EncoderMode mode = ENCODE_OPTIMAL;   // ENCODE_GREEDY: the codec's fast mode
    // LZMA with the library's branches apart, when the split takes any
    // operand out; false for a stub that reads only the x86 filter's form.
    bool branchesApart = true;
    // Called now and then with the bytes of the library encoded so far.
    void (*progress)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

struct PayloadEncoding {
    uint32_t form = 0;                   // PAYLOAD_* (package_format.h)
    std::vector<unsigned char> bytes;    // the payload as it goes into the package
    EncoderStats stats = {};             // the LZSS encoder's, when its payload is kept
};

// Encodes `input` (the library, laid out for the LZSS encoder). false with a
// reason when memory or a scratch file cannot be had.
bool encodePayload(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                   std::string* error);

// The codec's name as qelpack shows it ("lzss", "lzma"), and the form's
// ("lzss", "lzma", "stored", "lzma-branches").
const char* payloadFormName(uint32_t form);

#endif
