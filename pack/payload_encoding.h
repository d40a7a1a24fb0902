// The payload of a package: the library encoded with the codec the author
// chose, or stored as it is when that codec would make it larger, so that
// no package grows by more than its record, trailer and fill.
#ifndef QEL_PAYLOAD_ENCODING_H
#define QEL_PAYLOAD_ENCODING_H

#include <stdint.h>

#include <string>
#include <vector>

#include "encode/lzss_encoder.h"

enum PayloadCodec { CODEC_LZSS, CODEC_LZMA };

struct PayloadSettings {
    PayloadCodec codec = CODEC_LZSS;
    EncoderMode mode = ENCODE_OPTIMAL;   // ENCODE_GREEDY: the codec's fast mode
    // Called now and then with the bytes of the library encoded so far.
    void (*progress)(void* context, uint64_t done, uint64_t total) = nullptr;
    void* context = nullptr;
};

struct PayloadEncoding {
    uint32_t form = 0;                   // PAYLOAD_* (package_format.h)
    std::vector<unsigned char> bytes;    // the payload as it goes into the package
    EncoderStats stats = {};             // the LZSS encoder's, when it ran
};

// Encodes `input` (the library, laid out for the LZSS encoder). false with a
// reason when memory or a scratch file cannot be had.
bool encodePayload(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                   std::string* error);

// The codec's name as qelpack shows it ("lzss", "lzma"), and the form's
// ("lzss", "lzma", "stored").
const char* payloadFormName(uint32_t form);

#endif
