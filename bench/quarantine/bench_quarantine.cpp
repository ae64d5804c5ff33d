// Quarantines through the whole add-on (post, launch, backup, delete, register): a thousand
// small files posted at once, and one 256 MiB file. Compare the large file with BM_Backup of
// bench_backup, which archives the same content through the archive core alone.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/addon_host.h"
#include "cli/issue.h"
#include "cli/policy_note.h"
#include "cli/state_home.h"
#include "cli/task_batch.h"
#include "testsupport/temp_dir.h"

namespace {

// Measures complete quarantines through a loaded add-on, from posting the requests to the last
// outcome. Each benchmark builds a site with its own temporary state directory, writes its samples
// there and hands their paths over as one batch. A quarantine removes its file, so the samples
// have to be put back before each iteration, with the clock stopped. Any failed task ends the
// benchmark with an error, so that no rate is reported for work that was not done.
constexpr size_t kSmallFiles = 1000;
constexpr size_t kSmallFileSize = 4096;
constexpr size_t kLargeFileSize = 256u << 20;
constexpr size_t kChunk = 0x10000;

enum Content { kIncompressible = 0, kCompressible = 1 };

// Noise, or log-like text that deflate shrinks about tenfold; the same for the same seed.
std::string Chunk(Content content, uint32_t& state) {
    // Continues from the state it is given and leaves it advanced, so successive calls produce one
    // running stream. The result is exactly kChunk bytes long for either kind.
    std::string chunk;
    chunk.reserve(kChunk + 128);
    if (content == kIncompressible) {
        while (chunk.size() < kChunk) {
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            state = state * 1664525u + 1013904223u;
            chunk.push_back(static_cast<char>(state >> 24));
        }
        return chunk;
    }
    char line[128];
    while (chunk.size() < kChunk) {
        // A line has at most 63 characters, so it fits the buffer and the returned length is what
        // was written. The sample number wraps in 32 bits before the remainder is taken: state 1
        // gives 35761.
        const int length =
            std::snprintf(line, sizeof line, "%08u quarantine: archived sample %u of policy default\n", state,
                          state * 2654435761u % 100000u);
        chunk.append(line, static_cast<size_t>(length));
        ++state;
    }
    // The last line usually runs past the end and is cut here.
    chunk.resize(kChunk);
    return chunk;
}

// The seed is a copy that carries the generator from chunk to chunk. The last write is cut to what
// remains: a 4,096-byte sample still generates a full chunk and writes its first 4,096 bytes.
void WriteSample(const std::string& path, Content content, size_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < size; written += kChunk) {
        const std::string chunk = Chunk(content, seed);
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(kChunk, size - written)));
    }
}

// Lets the home be prepared inside an initializer list, before the configuration for it is made.
Host::Config PreparedHome(const std::string& home) {
    QuarantineCtl::PrepareStateHome(home);
    return QuarantineCtl::HostConfigFor(home);
}

// The add-on file, loaded as quarantinectl loads it, on a state directory of its own, with a
// policy applied.
class Site {
public:
    // The host must be started before its tables are used to apply the policy.
    Site() : host_(PreparedHome(home_.Path()), QT_ADDON_PATH, nullptr) {
        host_.Start();
        QuarantineCtl::ApplyPolicy(*host_.Tables().lower, QuarantineCtl::DefaultPolicy());
    }

    std::string Path(const std::string& name) const { return home_ / name; }

    // Quarantines the files; false when any of them failed.
    bool Quarantine(const std::vector<std::string>& files) {
        // Adds all files before the launch, then waits for all of them. The lambda holds a
        // reference to the file name, which stays valid because the caller's vector outlives the
        // batch. The first failure is printed and ends the check, so later ones are not shown.
        _QuarantineInterface& table = *host_.Tables().quarantine;
        QuarantineCtl::TaskBatch batch(table, QuarantineCtl::TaskKind::Quarantine);
        for (const std::string& file : files) {
            batch.Add(file, [&](const std::string& requestID, _QuarantineIssue** issue) {
                const _PerformQuarantineRequest request{file.c_str(), "Bench.Threat", "bench", nullptr, 0, nullptr, 0};
                return table.post_task_to_perform_quarantine(&table, &request, requestID.c_str(), issue) == 1;
            });
        }
        batch.Launch();
        for (const QuarantineCtl::TaskOutcome& outcome : batch.Wait(nullptr)) {
            if (outcome.status != QUARANTINE_STATUS_SUCCESS) {
                std::fprintf(stderr, "%s: %s\n", outcome.item.c_str(),
                             outcome.issue ? QuarantineCtl::DescribeIssue(*outcome.issue).c_str() : "failed");
                return false;
            }
        }
        return true;
    }

private:
    // Must stay ahead of the host, which is constructed from its path and has to be gone before
    // the directory is removed.
    TestSupport::TempDir home_;
    QuarantineCtl::AddonHost host_;
};

void BM_QuarantineSmallFilesPostedAtOnce(benchmark::State& state) {
    Site site;
    std::vector<std::string> files;
    for (size_t i = 0; i < kSmallFiles; ++i) {
        files.push_back(site.Path("small-" + std::to_string(i) + ".bin"));
    }
    uint32_t seed = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (const std::string& file : files) {
            // The seed keeps counting, 1 to 1000 in the first iteration and 1001 to 2000 in the
            // next, so every file gets a seed of its own.
            WriteSample(file, kIncompressible, kSmallFileSize, seed++);
        }
        state.ResumeTiming();
        if (!site.Quarantine(files)) {
            state.SkipWithError("a quarantine failed");
            break;
        }
    }
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kSmallFiles), benchmark::Counter::kIsRate);
}

void BM_QuarantineLargeFile(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    Site site;
    const std::string master = site.Path("large.master");
    WriteSample(master, content, kLargeFileSize, 12345);
    const std::string file = site.Path("large.bin");
    for (auto _ : state) {
        // A second name of the same data: the quarantine removes only this one.
        state.PauseTiming();
        // Linking avoids writing 256 MiB again for each iteration. Both names lie in the site's
        // directory, as a hard link can't cross file systems, and the call succeeds only if the
        // previous quarantine has removed the name.
        if (::link(master.c_str(), file.c_str()) != 0) {
            state.SkipWithError("can't link the sample");
            break;
        }
        state.ResumeTiming();
        if (!site.Quarantine({file})) {
            state.SkipWithError("the quarantine failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFileSize));
    // Counts 256 for each iteration; kIsRate divides the sum by the measured time.
    state.counters["MiB_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * (kLargeFileSize >> 20)), benchmark::Counter::kIsRate);
}

// Real time is used because the benchmark thread waits for the batch, and waiting takes no CPU
// time. The iteration count is fixed, so the amount of work is the same in each run.
BENCHMARK(BM_QuarantineSmallFilesPostedAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_QuarantineLargeFile)
    ->ArgName("compressible")
    ->Arg(kIncompressible)
    ->Arg(kCompressible)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
