// Encoding the payload; see payload_encoding.h.
#include "pack/payload_encoding.h"

#include <stdio.h>

#include "encode/branch_split.h"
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

// The LZMA payload with the x86 branch filter, which works on a copy.
static bool encodeLzmaFiltered(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                               std::string* error)
{
    const unsigned char* library = encoderInputBytes(&input);
    std::vector<unsigned char> filtered(library, library + input.size);
    filterX86Branches(filtered.data(), (uint32_t)filtered.size(), X86_FILTER_ENCODE);
    LzmaEncoderSettings lzma = {settings.mode == ENCODE_GREEDY, settings.progress, settings.context, nullptr};
    payload->form = PAYLOAD_LZMA;
    if (!encodeLzmaPayload(filtered.data(), filtered.size(), &lzma, &payload->bytes)) {
        *error = "out of memory";
        return false;
    }
    return true;
}

static void appendLittleEndian32(std::vector<unsigned char>* bytes, size_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes->push_back((unsigned char)(value >> shift));
}

// The lists hold 4-byte targets whose bytes depend on their place in the
// target, not on the byte before: no literal context, two bits of position.
static const LzmaProperties LIST_PROPERTIES = {0, 2, 2};
// The code keeps LZMA's usual settings: with its operands out, they beat
// those the x86 filter's output is sometimes better coded with, though a
// sample of it often says otherwise.
static const LzmaProperties CODE_PROPERTIES = {3, 0, 2};

// The LZMA payload: with the library's branches apart, as the header, the
// code's stream, one stream of the three lists one after another, and the
// choices; or, when the split takes no operand out, or the stub reads only
// the earlier form, with the x86 filter as before.
static bool encodeLzma(const EncoderInput& input, const PayloadSettings& settings, PayloadEncoding* payload,
                       std::string* error)
{
    if (!settings.branchesApart)
        return encodeLzmaFiltered(input, settings, payload, error);
    BranchSplit split;
    splitBranches(encoderInputBytes(&input), input.size, &split);
    if (split.code.size() == input.size)
        return encodeLzmaFiltered(input, settings, payload, error);
    payload->form = PAYLOAD_LZMA_BRANCHES;
    std::vector<unsigned char> lists = split.lists[BRANCH_CALLS];
    lists.insert(lists.end(), split.lists[BRANCH_JUMPS].begin(), split.lists[BRANCH_JUMPS].end());
    lists.insert(lists.end(), split.lists[BRANCH_ADDRESSES].begin(), split.lists[BRANCH_ADDRESSES].end());
    std::vector<unsigned char>& bytes = payload->bytes;
    bytes.clear();
    appendLittleEndian32(&bytes, split.code.size());
    appendLittleEndian32(&bytes, split.lists[BRANCH_CALLS].size());
    appendLittleEndian32(&bytes, split.lists[BRANCH_JUMPS].size());
    LzmaEncoderSettings code = {settings.mode == ENCODE_GREEDY, settings.progress, settings.context, &CODE_PROPERTIES};
    LzmaEncoderSettings list = {settings.mode == ENCODE_GREEDY, nullptr, nullptr, &LIST_PROPERTIES};
    if (!encodeLzmaPayload(split.code.data(), split.code.size(), &code, &bytes) ||
        !encodeLzmaPayload(lists.data(), lists.size(), &list, &bytes)) {
        *error = "out of memory";
        return false;
    }
    bytes.insert(bytes.end(), split.choices.begin(), split.choices.end());
    return true;
}

// The library in one codec's form.
static bool encodeWith(PayloadCodec codec, const EncoderInput& input, const PayloadSettings& settings,
                       PayloadEncoding* payload, std::string* error)
{
    payload->form = PAYLOAD_LZSS;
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
    static const char* const names[PAYLOAD_FORM_COUNT] = {"lzss", "lzma", "stored", "lzma-branches"};
    return form < PAYLOAD_FORM_COUNT ? names[form] : "unknown";
}
