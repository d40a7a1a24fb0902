// Throughput of the keyed digest that checks the library file, in bytes
// per second, on one 1 MiB buffer: the digest's share of the check, which
// on both stubs takes every byte in as it is written and again when the
// written file is read. bench/library_check.sh adds it to the check's time.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/keyed_digest.h"

namespace {

void BM_KeyedDigest(benchmark::State& state)
{
    std::vector<unsigned char> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 7 + i / 251);
    const unsigned char key[DIGEST_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        KeyedDigest digest;
        startDigest(&digest, key);
        addToDigest(&digest, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(finishDigest(&digest));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_KeyedDigest);

} // namespace

BENCHMARK_MAIN();
