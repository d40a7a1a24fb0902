// xz as the tests' independent reader; see xz_oracle.h.
#include "tests/support/xz_oracle.h"

#include <unistd.h>

namespace {

const char* const XZ = "/usr/bin/xz";
// A plain LZMA1 stage that carries the filter's output through unchanged.
const char* const CARRIER_LZMA = "--lzma1=preset=0";

XzResult runXz(const std::vector<std::string>& options, const Bytes& input)
{
    ScratchDirectory scratch;
    std::string path = scratch.file("input");
    writeBytes(path, input);
    std::vector<std::string> arguments = {XZ, "--format=raw"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back("-c");
    arguments.push_back(path);
    ProcessResult run = runProcess(arguments);
    XzResult result;
    result.ok = run.status == 0;
    result.bytes.assign(run.output.begin(), run.output.end());
    result.errors = run.errors;
    return result;
}

}  // namespace

bool xzPresent()
{
    return access(XZ, X_OK) == 0;
}

XzResult xzDecodePayload(const Bytes& payload)
{
    XzResult result;
    if (payload.empty() || payload[0] >= 9 * 5 * 5) {
        result.errors = "no properties byte";
        return result;
    }
    unsigned properties = payload[0];
    // Readers hold the whole library, so the dictionary only has to reach
    // back over it: xz's largest.
    std::string lzma = "--lzma1=lc=" + std::to_string(properties % 9) + ",lp=" + std::to_string(properties / 9 % 5)
        + ",pb=" + std::to_string(properties / 45) + ",dict=1536MiB";
    return runXz({"--x86", lzma, "-d"}, Bytes(payload.begin() + 1, payload.end()));
}

XzResult xzFilterX86(const Bytes& bytes, bool encoding)
{
    // The filter alone: xz writes a stream through the filter and plain
    // LZMA1, then reads it back through LZMA1 alone (or the other way round).
    std::vector<std::string> filtered = {"--x86", CARRIER_LZMA};
    std::vector<std::string> plain = {CARRIER_LZMA};
    XzResult packed = runXz(encoding ? filtered : plain, bytes);
    if (!packed.ok)
        return packed;
    std::vector<std::string> back = encoding ? plain : filtered;
    back.push_back("-d");
    return runXz(back, packed.bytes);
}
