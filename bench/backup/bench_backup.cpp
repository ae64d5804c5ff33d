// Backup and restore of a 256 MiB file through the driver manager, beside the work that bounds
// them: raw deflate of the same data (backup) and `unzip -p` of an unencrypted archive of it
// (restore). BM_RestoreTask restores through the whole add-on: post, launch, the task, its end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include "cli/addon_host.h"
#include "cli/issue.h"
#include "cli/policy_note.h"
#include "cli/state_home.h"
#include "cli/task_batch.h"
#include "common/os_file.h"
#include "host/dmcore.h"
#include "host/framework.h"
#include "pkzip/zip_write.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "quarantine/core/quarantine_core.h"
#include "testsupport/temp_dir.h"
#include "vfs/vfs_mdm.h"

namespace {

using namespace Quarantine::Core;

// 268,435,456 bytes, which is exactly 4,096 chunks of 65,536, so the random file below comes out
// at this size without trimming.
constexpr size_t kFileSize = 256u << 20;
constexpr size_t kChunk = 0x10000;

// The values double as the benchmark argument and as the index into the paths array of SampleFile,
// so they must stay 0 and 1.
enum Content { kIncompressible = 0, kCompressible = 1 };

// Generated once per content kind, in a directory removed at exit.
const std::string& SampleFile(Content content) {
    // The archives and restored files of the benchmarks take their names from the sample's path,
    // so they land in this directory too and go with it.
    static TestSupport::TempDir dir;
    // An empty path means the sample has not been generated yet. Later calls return the stored
    // path without writing again.
    static std::string paths[2];
    std::string& path = paths[content];
    if (path.empty()) {
        path = dir / (content == kIncompressible ? "random.bin" : "text.bin");
        std::ofstream out(path, std::ios::binary);
        if (content == kIncompressible) {
            std::vector<char> chunk(kChunk);
            // A fixed seed gives the same bytes in every run, so results can be compared.
            uint32_t state = 12345;
            for (size_t written = 0; written < kFileSize; written += chunk.size()) {
                for (auto& byte : chunk) {
                    // The multiplication wraps modulo 2^32 by design. In such a generator the low
                    // bits repeat after short cycles, so the top byte is the one taken; low bytes
                    // would give deflate patterns to find.
                    state = state * 1664525u + 1013904223u;
                    byte = static_cast<char>(state >> 24);
                }
                out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            }
        } else {
            // Log-like text: deflate shrinks it about tenfold.
            char line[128];
            size_t written = 0;
            for (uint32_t n = 0; written < kFileSize; ++n) {
                // The wrapping product scatters the sample number while the counters rise
                // steadily: n = 1 gives 2654435761 % 100000 = 35761, so the line reads "00000001
                // quarantine: archived sample 35761 of policy default, 1 bytes".
                const int length = snprintf(
                    line, sizeof(line), "%08u quarantine: archived sample %u of policy default, %u bytes\n",
                    n, n * 2654435761u % 100000u, n % 65536u);
                // Cuts the last line short so that the file is exactly kFileSize long, the size
                // that every throughput figure counts per iteration.
                const size_t take = std::min(static_cast<size_t>(length), kFileSize - written);
                out.write(line, static_cast<std::streamsize>(take));
                written += take;
            }
        }
    }
    return path;
}

// Builds the file system provider that Backup and BM_Restore work through, without loading the
// add-on. Setup takes place in the constructor, so a benchmark makes one before its loop and
// leaves that cost out of the timing.
class DriverManager {
public:
    DriverManager() : framework_(Host::Config(), nullptr) {
        Host::DmCore::Offer(framework_);
        auto* info = framework_.Info().Record();
        // The reference obtained here is held for the object's lifetime and given back through the
        // interface's header in the destructor.
        iface_ = reinterpret_cast<_CrttiDmcoreInterface*>(
            info->request_interface(info, DMCORE_INTERFACE, DMCORE_VERSION, nullptr));
        _QRTInitializer* initializer = nullptr;
        iface_->get_initializer(iface_, &initializer);
        provider_ = VirtFS::CreateDriverManagerVFS(initializer, nullptr, features_, decorator_);
    }
    ~DriverManager() {
        // The provider was created from this interface's initializer, so it goes first, while the
        // interface is still held. The framework, as the first member, is destroyed last.
        provider_.reset();
        iface_->header.release(&iface_->header, nullptr);
    }
    const VirtFS::FileSystemProvider& Provider() const { return *provider_; }
    const VirtFS::VfsErrorDecorator& Decorator() const { return decorator_; }

private:
    Host::Framework framework_;
    _CrttiDmcoreInterface* iface_ = nullptr;
    VirtFS::FileSystemProviderFeatures features_;
    // Constructed from features_, which therefore has to be declared above it.
    Quarantine::FioErrorDecorator decorator_{features_};
    std::unique_ptr<VirtFS::FileSystemProvider> provider_;
};

std::string ArchiveOf(Content content) { return SampleFile(content) + ".zip"; }

void Backup(DriverManager& driver, Content content) {
    NullProgressReport progress;
    NullSecurityContext security;
    // The backup object is a temporary, so its destruction is part of the measured time. The
    // progress and security objects are locals declared before it and outlive it.
    OpenFileForBackup(VirtFS::VfsFilePath(SampleFile(content)), {}, BackupMetaInfo{}, ArchiveOf(content),
                      DefaultArchivePassword(), PkZip::ZIP_DEFLATE_FAST, progress, driver.Provider(), driver.Decorator(), security)
        ->Backup();
}

void BM_Backup(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    // Generates the sample ahead of the loop, so that writing 256 MiB is not timed as part of the
    // first backup.
    SampleFile(content);
    DriverManager driver;
    for (auto _ : state) {
        Backup(driver, content);
    }
    // Counts uncompressed bytes, whatever the archive's size, so the rates of all benchmarks here
    // compare directly: two iterations count as 512 MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The deflate step of the backup alone: same zlib settings, file read in the same chunks.
void BM_DeflateAlone(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    const std::string& path = SampleFile(content);
    std::vector<unsigned char> in(kChunk), out(kChunk);
    for (auto _ : state) {
        z_stream zs{};
        // Negative window bits make zlib emit a raw deflate stream, with no zlib header or
        // checksum, which is the form a ZIP entry holds.
        deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got;
        uint64_t compressed = 0;
        while ((got = read(fd, in.data(), in.size())) > 0) {
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(got);
            // A full output buffer may mean that more output is pending, so deflate runs again
            // until it leaves room; only then is the input used up and its buffer free for the
            // next read. With 1,000 bytes left over, 64,536 are counted.
            do {
                zs.next_out = out.data();
                zs.avail_out = static_cast<uInt>(out.size());
                deflate(&zs, Z_NO_FLUSH);
                compressed += out.size() - zs.avail_out;
            } while (zs.avail_out == 0);
        }
        int rc;
        // Deflate holds data back between calls. Z_FINISH drains it, possibly over several
        // buffers, until the end of the stream is reported.
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&zs, Z_FINISH);
            compressed += out.size() - zs.avail_out;
        } while (rc != Z_STREAM_END);
        deflateEnd(&zs);
        close(fd);
        // Uses the count, so that the compiler can't drop the work that leads to it.
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Restore(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    DriverManager driver;
    // Makes its own archive, untimed, so this benchmark also works when a filter leaves BM_Backup
    // out.
    Backup(driver, content);
    const std::string destination = SampleFile(content) + ".restored";
    for (auto _ : state) {
        // Each round restores to a path where no file exists. In the first round there is nothing
        // to remove and the failure is ignored.
        unlink(destination.c_str());
        NullProgressReport progress;
        NullSecurityContext security;
        OpenFileForRestore(ArchiveOf(content), DefaultArchivePassword(), RestoreOptions{}, destination,
                           progress, driver.Provider(), driver.Decorator(), security)
            ->Restore();
    }
    unlink(destination.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Prepares the directory before deriving the configuration, in one call that can stand as a
// constructor argument of the host.
Host::Config PreparedHome(const std::string& home) {
    QuarantineCtl::PrepareStateHome(home);
    return QuarantineCtl::HostConfigFor(home);
}

// One task of `kind` through the add-on's table, posted by `post`; its outcome.
QuarantineCtl::TaskOutcome RunTask(_QuarantineInterface& table, QuarantineCtl::TaskKind kind,
                                   const QuarantineCtl::TaskBatch::Post& post) {
    QuarantineCtl::TaskBatch batch(table, kind);
    batch.Add("bench", post);
    batch.Launch();
    // The batch holds a single task, so its outcome is the first; at() throws should there be
    // none.
    return batch.Wait(nullptr).at(0);
}

// Each round quarantines a copy of the sample (not timed) and restores it to its place, through
// the tables of the add-on file as quarantinectl does.
void BM_RestoreTask(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    // Declared before the host, so the directory is removed only after the host is destroyed.
    const TestSupport::TempDir home;
    QuarantineCtl::AddonHost host(PreparedHome(home.Path()), QT_ADDON_PATH, nullptr);
    host.Start();
    _QuarantineInterface& table = *host.Tables().quarantine;
    QuarantineCtl::ApplyPolicy(*host.Tables().lower, QuarantineCtl::DefaultPolicy());
    const std::string copy = home / "sample.bin";
    const std::string copyCommand = "cp '" + SampleFile(content) + "' '" + copy + "'";
    // Borrows the characters of copy, which must stay unchanged while the rounds reuse this
    // request.
    const _PerformQuarantineRequest request{copy.c_str(), "Bench.Threat", "bench", nullptr, 0, nullptr, 0};
    for (auto _ : state) {
        state.PauseTiming();
        if (std::system(copyCommand.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
        const QuarantineCtl::TaskOutcome quarantined =
            RunTask(table, QuarantineCtl::TaskKind::Quarantine, [&](const std::string& id, _QuarantineIssue** refused) {
                return table.post_task_to_perform_quarantine(&table, &request, id.c_str(), refused) == 1;
            });
        // The archive ID is checked along with the status because the restore request below
        // dereferences it.
        if (quarantined.status != QUARANTINE_STATUS_SUCCESS || !quarantined.archiveID) {
            state.SkipWithError("quarantine failed");
            break;
        }
        state.ResumeTiming();
        // Points into the outcome of the quarantine, which stays in scope until the restore has
        // ended.
        const _RestoreFromQuarantineRequest restore{quarantined.archiveID->c_str(), nullptr, 0};
        const QuarantineCtl::TaskOutcome restored =
            RunTask(table, QuarantineCtl::TaskKind::Restore, [&](const std::string& id, _QuarantineIssue** refused) {
                return table.post_task_to_restore_from_quarantine(&table, &restore, id.c_str(), refused) == 1;
            });
        state.PauseTiming();
        if (restored.status != QUARANTINE_STATUS_SUCCESS) {
            state.SkipWithError(restored.issue ? QuarantineCtl::DescribeIssue(*restored.issue).c_str() : "restore failed");
            break;
        }
        unlink(copy.c_str());
        // The clock must be running again when the round ends, as the next PauseTiming, or the end
        // of the loop, stops it.
        state.ResumeTiming();
    }
    host.Stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// The same content in an unencrypted archive, extracted by unzip into a file.
void BM_UnzipPipe(benchmark::State& state) {
    const auto content = static_cast<Content>(state.range(0));
    // The scope closes the archive and the sample before unzip opens the archive. Finalize has to
    // come after the write, since a ZIP's central directory lists the entries already written.
    const std::string plain = SampleFile(content) + ".plain.zip";
    {
        auto zip = PkZip::CreateNewZipFile(plain, {kChunk, PkZip::ZIP_COMPRESSION_DEFLATE}, nullptr);
        auto file = Common::FileStream::OpenFileI(SampleFile(content));
        zip->Write(static_cast<Common::SizedStream&>(file), "data", {0, PkZip::ZIP_ENCRYPTION_NONE});
        zip->Finalize();
    }
    const std::string destination = SampleFile(content) + ".unzipped";
    // With -p unzip sends only the file's data to its output, and the redirection truncates the
    // destination each round, so no unlink is needed in between. The time includes starting the
    // shell and unzip.
    const std::string command = "unzip -p '" + plain + "' data > '" + destination + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
    }
    unlink(destination.c_str());
    unlink(plain.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void Contents(benchmark::internal::Benchmark* b) {
    b->ArgName("compressible")->Arg(kIncompressible)->Arg(kCompressible)->Unit(benchmark::kMillisecond);
    // Wall time is used because unzip runs in another process, whose work the benchmark thread's
    // CPU time would miss. The fixed count avoids repeated trial runs over 256 MiB.
    b->Iterations(2)->UseRealTime();
}

BENCHMARK(BM_DeflateAlone)->Apply(Contents);
BENCHMARK(BM_Backup)->Apply(Contents);
BENCHMARK(BM_UnzipPipe)->Apply(Contents);
BENCHMARK(BM_Restore)->Apply(Contents);
BENCHMARK(BM_RestoreTask)->Apply(Contents);

}  // namespace

BENCHMARK_MAIN();
