// Throughput of the digests, in bytes per second, on one 1 MiB buffer: the
// run's keyed digest, which on both stubs takes every byte in as it is
// written and again when the written file is read, and the integrity
// record's library digest, taken as the bytes are written: in lanes, as
// qelpack writes records now, and whole (HalfSipHash), as earlier records
// name it. bench/library_check.sh counts the first in the check's time and
// the second in the record's.
#include <benchmark/benchmark.h>

#include <vector>

#include "package/package_format.h"
#include "platform/keyed_digest.h"
#include "platform/library_digest.h"

namespace {

template <typename Digest>
void digestOneMegabyte(benchmark::State& state)
{
    std::vector<unsigned char> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 7 + i / 251);
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (auto _ : state) {
        Digest digest;
        startDigest(&digest, key);
        addToDigest(&digest, bytes.data(), bytes.size());
        benchmark::DoNotOptimize(finishDigest(&digest));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void BM_KeyedDigest(benchmark::State& state)
{
    digestOneMegabyte<KeyedDigest>(state);
}
BENCHMARK(BM_KeyedDigest);

void BM_RecordDigest(benchmark::State& state)
{
    digestOneMegabyte<RecordDigest>(state);
}
BENCHMARK(BM_RecordDigest);

// The library digest in the form `flags` names, the bytes given in the
// 64 KiB pieces the stubs' writes hand over.
void libraryDigestOneMegabyte(benchmark::State& state, uint32_t flags)
{
    std::vector<unsigned char> bytes(1 << 20);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (unsigned char)(i * 7 + i / 251);
    for (auto _ : state) {
        LibraryDigest digest;
        startLibraryDigest(&digest, flags);
        for (size_t at = 0; at < bytes.size(); at += 65536)
            addToLibraryDigest(&digest, bytes.data() + at, 65536);
        benchmark::DoNotOptimize(finishLibraryDigest(&digest));
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes.size());
}

void BM_LibraryDigestInLanes(benchmark::State& state)
{
    libraryDigestOneMegabyte(state, RECORD_FLAG_LANE_DIGEST);
}
BENCHMARK(BM_LibraryDigestInLanes);

void BM_LibraryDigestWhole(benchmark::State& state)
{
    libraryDigestOneMegabyte(state, 0);
}
BENCHMARK(BM_LibraryDigestWhole);

} // namespace

BENCHMARK_MAIN();
