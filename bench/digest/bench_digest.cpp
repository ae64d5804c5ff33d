// Hashing throughput of the archive core's pattern: one pass over the data in 64 KiB blocks,
// each block added to MD5, SHA-1 and SHA-256 in turn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "minicmn/md5.h"
#include "minicmn/randomize.h"
#include "minicmn/sha1.h"
#include "minicmn/sha256.h"

namespace {

// Measures how fast a 256 MiB buffer of random bytes is hashed, by three digests together and by
// each one alone. All the benchmarks read the same buffer, which is filled once, and start from
// fresh contexts in each iteration. The loops pass whole blocks without checking for a shorter
// last one, so the data size must stay a multiple of the block size; now it is 4,096 blocks.
constexpr size_t kDataSize = 256u << 20;
constexpr size_t kBlockSize = 64u << 10;

// The lambda runs on the first call only. Callers fetch the reference before their timed loop,
// which keeps the filling out of the measurement.
const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kDataSize);
        minicmn_Randomize(bytes.data(), bytes.size());
        return bytes;
    }();
    return data;
}

void AllThreeDigestsPerBlock(benchmark::State& state) {
    const std::vector<uint8_t>& data = Data();
    for (auto _ : state) {
        minicmn_MD5Context md5;
        minicmn_SHA1Context sha1;
        minicmn_SHA256Context sha256;
        minicmn_MD5ContextInit(&md5);
        minicmn_SHA1ContextInit(&sha1);
        minicmn_SHA256ContextInit(&sha256);
        for (size_t offset = 0; offset < data.size(); offset += kBlockSize) {
            // The three updates take the same block in turn, so the second and third are likely to
            // find it still in a cache. Three separate passes over the data would read it from
            // memory three times.
            minicmn_MD5ContextUpdate(&md5, data.data() + offset, kBlockSize);
            minicmn_SHA1ContextUpdate(&sha1, data.data() + offset, kBlockSize);
            minicmn_SHA256ContextUpdate(&sha256, data.data() + offset, kBlockSize);
        }
        uint8_t d5[MINICMN_MD5_DIGEST_SIZE], d1[MINICMN_SHA1_DIGEST_SIZE], d256[MINICMN_SHA256_DIGEST_SIZE];
        minicmn_MD5ContextFinal(&md5, d5);
        minicmn_SHA1ContextFinal(&sha1, d1);
        minicmn_SHA256ContextFinal(&sha256, d256);
        // Without a visible use of the results the compiler could drop the hashing.
        benchmark::DoNotOptimize(d5);
        benchmark::DoNotOptimize(d1);
        benchmark::DoNotOptimize(d256);
    }
    // Each byte counts once although three digests read it, so the rate is that of the whole pass
    // and is expected to be lower than any single digest's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}

// One digest alone, for comparison with the matching command-line tool.
template <typename Context, void (*Init)(Context*), void (*Update)(Context*, const void*, size_t),
          void (*Final)(Context*, uint8_t*), size_t kDigestSize>
void OneDigest(benchmark::State& state) {
    // The same buffer and block size as in the combined run, so the rates can be set side by side.
    const std::vector<uint8_t>& data = Data();
    for (auto _ : state) {
        Context context;
        Init(&context);
        for (size_t offset = 0; offset < data.size(); offset += kBlockSize) {
            Update(&context, data.data() + offset, kBlockSize);
        }
        uint8_t digest[kDigestSize];
        Final(&context, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}

BENCHMARK(AllThreeDigestsPerBlock)->Unit(benchmark::kMillisecond)->MinTime(3.0);
// The functions are template arguments, so each digest gets an instance with direct calls. Name
// replaces the long template text in the report.
BENCHMARK(OneDigest<minicmn_MD5Context, minicmn_MD5ContextInit, minicmn_MD5ContextUpdate,
                    minicmn_MD5ContextFinal, MINICMN_MD5_DIGEST_SIZE>)
    ->Name("MD5")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OneDigest<minicmn_SHA1Context, minicmn_SHA1ContextInit, minicmn_SHA1ContextUpdate,
                    minicmn_SHA1ContextFinal, MINICMN_SHA1_DIGEST_SIZE>)
    ->Name("SHA1")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(OneDigest<minicmn_SHA256Context, minicmn_SHA256ContextInit, minicmn_SHA256ContextUpdate,
                    minicmn_SHA256ContextFinal, MINICMN_SHA256_DIGEST_SIZE>)
    ->Name("SHA256")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
