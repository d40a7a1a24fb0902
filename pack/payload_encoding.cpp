// Encoding the payload; see payload_encoding.h.
#include "pack/payload_encoding.h"

#include <stdio.h>

#include "encode/lzma_encoder.h"
#include "expand/x86_filter.h"
#include "host/host_files.h"
#include "package/package_format.h"

// The LZSS encoder writes to a stream; its output is taken back from a
// scratch file.
static bool encodeLzss(const EncoderInput& input, EncoderMode mode, PayloadEncoding* payload, std::string* error)
{
    FILE* scratch = openScratchFile();
    if (!scratch) {
        *error = "cannot create a scratch file for the compressed stream";
        return false;
    }
    bool encoded = encodeStream(&input, mode, scratch, &payload->stats) != 0;
    size_t size = (size_t)payload->stats.bytes;
    if (encoded) {
        payload->bytes.resize(size);
        encoded = fseek(scratch, 0, SEEK_SET) == 0 && fread(payload->bytes.data(), 1, size, scratch) == size;
        *error = encoded ? "" : "cannot read the compressed stream back from its scratch file";
    } else {
        *error = "out of memory";
    }
    fclose(scratch);
    return encoded;
}

// The LZMA payload codes the library after the x86 branch filter, which
// works on a copy.
static bool encodeLzma(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                       std::string* error)
{
    const unsigned char* library = encoderInputBytes(&input);
    std::vector<unsigned char> filtered(library, library + input.size);
    filterX86Branches(filtered.data(), (uint32_t)filtered.size(), X86_FILTER_ENCODE);
    LzmaEncoderSettings lzma = {settings.mode == ENCODE_GREEDY, settings.progress, settings.context};
    if (!encodeLzmaPayload(filtered.data(), filtered.size(), &lzma, &payload->bytes)) {
        *error = "out of memory";
        return false;
    }
    return true;
}

// The library in one codec's form.
static bool encodeWith(PayloadCodec codec, const EncoderInput& input, const PayloadSettings& settings,
                       PayloadEncoding* payload, std::string* error)
{
    payload->form = codec == CODEC_LZMA ? PAYLOAD_LZMA : PAYLOAD_LZSS;
    return codec == CODEC_LZMA ? encodeLzma(input, settings, payload, error)
                               : encodeLzss(input, settings.mode, payload, error);
}

bool encodePayload(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                   std::string* error)
{
    if (settings.codec != CODEC_SMALLEST) {
        if (!encodeWith(settings.codec, input, settings, payload, error))
            return false;
    } else {
        // LZSS first: it is the quicker of the two, so the progress shown
        // is mostly LZMA's. An equal size keeps LZSS, the cheaper to expand.
        PayloadEncoding lzma;
        if (!encodeWith(CODEC_LZSS, input, settings, payload, error) ||
            !encodeWith(CODEC_LZMA, input, settings, &lzma, error))
            return false;
        if (lzma.bytes.size() < payload->bytes.size())
            *payload = std::move(lzma);
    }
    if (payload->bytes.size() > input.size) {
        const unsigned char* library = encoderInputBytes(&input);
        payload->form = PAYLOAD_STORED;
        payload->bytes.assign(library, library + input.size);
    }
    return true;
}

const char* payloadFormName(uint32_t form)
{
    static const char* const names[PAYLOAD_FORM_COUNT] = {"lzss", "lzma", "stored"};
    return form < PAYLOAD_FORM_COUNT ? names[form] : "unknown";
}
