// Throughput of writing and reading one 256 MiB entry: deflate alone, deflate with CRC-32 and
// WinZip AES-128 (encryption and HMAC), the whole writer and reader on a file, and `unzip -p`
// on the same data unencrypted. Two kinds of data: incompressible and text-like.
//
// Target: CRC-32, AES and HMAC add at most 15 % to deflate alone; the reader is at least as
// fast as `unzip -p`.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/stream.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/crc32_streams.h"
#include "pkzip/deflate_streams.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "testsupport/read_stream.h"

namespace {

// Times the layers of the ZIP code over the same 256 MiB of data, so that the cost of each layer
// shows as the difference between two rates. The data passes in chunks either into a chain of
// streams that ends in a byte counter, or into a real archive in the temporary directory. The
// reading benchmarks write their archive once, before the timed loop, and remove it at the end.
// All rates refer to the uncompressed size, whatever the archive takes on disk.
constexpr size_t kEntrySize = size_t{256} << 20;
constexpr size_t kChunk = 65536;
constexpr char kPassword[] = "benchmark password";

// Passed as the benchmark argument, so it selects the data and the label through state.range(0).
enum DataKind { kIncompressible = 0, kCompressible = 1 };

// The first call builds both strings, whichever kind is asked for, and they hold 512 MiB until the
// program ends. The benchmarks call it ahead of their timed loops for that reason.
const std::string& Data(int kind) {
    static const std::string incompressible = [] {
        std::string out(kEntrySize, '\0');
        // The start value must not be zero, since shifts and XOR would keep it at zero. The entry
        // size must stay a multiple of 8, or the last memcpy would run past the end.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < out.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&out[i], &state, 8);
        }
        return out;
    }();
    static const std::string compressible = [] {
        static const char* const kWords[] = {"quarantine ", "archive ", "entry ",  "deflate ", "stream ",
                                             "header ",     "record ",  "window ", "\n",       "data ",
                                             "central ",    "local ",   "zip64 ",  "crc ",     "salt "};
        std::string out;
        // The spare 16 bytes cover the largest overshoot, the 11 characters of the longest word
        // and a five-digit number, so the string is not reallocated.
        out.reserve(kEntrySize + 16);
        uint64_t state = 12345;
        while (out.size() < kEntrySize) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            // The divisor must match the number of words in the table. The higher bits are taken
            // because the low ones of this generator repeat quickly.
            out += kWords[(state >> 33) % 15];
            // About one word in seven is followed by a number from 0 to 99999, which keeps the
            // text from being mere repetition of the table.
            if ((state >> 20) % 7 == 0) {
                out += std::to_string((state >> 40) % 100000);
            }
        }
        out.resize(kEntrySize);
        return out;
    }();
    return kind == kIncompressible ? incompressible : compressible;
}

// The end of a chain: drops the data and keeps only the byte count, so no file system time enters
// the measurement.
class NullWriter : public Common::WriteStream {
public:
    void Write(const void*, size_t size) override { written += size; }
    void Flush() override {}
    uint64_t written = 0;
};

// The process ID keeps two runs at the same time from sharing a file. An empty TMPDIR is treated
// like an unset one.
std::string TempPath(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/bench_zip_" + std::to_string(getpid()) + "_" + name;
}

// Writes the data in pieces of kChunk, with a shorter last one if need be, and flushes once at the
// end. BM_DeflateAlone reads its output count right after this returns.
void Feed(Common::WriteStream& stream, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += kChunk) {
        stream.Write(data.data() + at, std::min(kChunk, data.size() - at));
    }
    stream.Flush();
}

void Report(benchmark::State& state, const char* label) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kEntrySize));
    state.SetLabel(std::string(label) +
                   (state.range(0) == kIncompressible ? " incompressible" : " compressible"));
}

void BM_DeflateAlone(benchmark::State& state) {
    const std::string& data = Data(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto sink = std::make_unique<NullWriter>();
        // Taken before the move, as the deflate stream owns the sink afterwards. The pointer is
        // good for as long as that stream lives, which is to the end of the iteration.
        NullWriter* out = sink.get();
        PkZip::DeflatedStreamW deflate(kChunk, std::move(sink));
        Feed(deflate, data);
        // Output size over input size, so a smaller number means better compression;
        // incompressible data stays near 1.
        state.counters["ratio"] = static_cast<double>(out->written) / data.size();
    }
    Report(state, "deflate");
}

// The writer's chain without the file: CRC-32, deflate, AES-128 with its HMAC.
void BM_DeflateCrcAes(benchmark::State& state) {
    const std::string& data = Data(static_cast<int>(state.range(0)));
    auto encryptor = PkZip::CreateZipEncryptor(kPassword);
    for (auto _ : state) {
        // Declared before the chain, because the CRC stream writes into it and must be destroyed
        // first.
        PkZip::ZipEntryStatistics statistics;
        auto chain =
            encryptor->OpenStreamForEncryption(PkZip::ZIP_ENCRYPTION_AES128, std::make_unique<NullWriter>());
        // Built from the end backwards: data meets the CRC first, then deflate, then AES. The
        // checksum thus covers the plain data, and compression comes before encryption, which
        // would leave nothing to compress.
        PkZip::Crc32Calculator head(statistics,
                                    std::make_unique<PkZip::DeflatedStreamW>(kChunk, std::move(chain)));
        Feed(head, data);
        benchmark::DoNotOptimize(statistics.crc32);
    }
    Report(state, "crc32+deflate+aes128+hmac");
}

void WriteArchive(const std::string& path, const std::string& data, PkZip::ZipEncryptionMethod method) {
    auto writer = PkZip::CreateNewZipFile(path, {kChunk, PkZip::ZIP_COMPRESSION_DEFLATE},
                                          PkZip::CreateZipEncryptor(kPassword));
    {
        // The inner block closes the entry before Finalize completes the archive.
        auto entry = writer->OpenForWrite("data", {1700000000, method});
        Feed(*entry, data);
    }
    writer->Finalize();
}

void BM_WriteArchive(benchmark::State& state) {
    const std::string& data = Data(static_cast<int>(state.range(0)));
    const std::string path = TempPath("write.zip");
    for (auto _ : state) {
        // Each iteration creates the archive anew under the same path, so one unlink after the
        // loop is enough.
        WriteArchive(path, data, PkZip::ZIP_ENCRYPTION_AES128);
    }
    unlink(path.c_str());
    Report(state, "zip write aes128");
}

// Opens the archive anew on each call, so the time includes opening it as well as decoding the
// entry. Returns the number of bytes read, with the same password that WriteArchive used.
uint64_t ReadArchive(const std::string& path) {
    auto reader = PkZip::OpenZipFile(path, {kChunk}, PkZip::CreateZipDecryptor(kPassword));
    auto stream = reader->Open("data");
    return TestSupport::CountToEnd(*stream, kChunk);
}

void ReadBenchmark(benchmark::State& state, PkZip::ZipEncryptionMethod method, const char* label) {
    const std::string& data = Data(static_cast<int>(state.range(0)));
    const std::string path = TempPath("read.zip");
    WriteArchive(path, data, method);
    for (auto _ : state) {
        // Compares the length only, not the content, which keeps the check from adding to the
        // measured time.
        if (ReadArchive(path) != data.size()) {
            state.SkipWithError("short read");
        }
    }
    unlink(path.c_str());
    Report(state, label);
}

void BM_ReadArchiveAes(benchmark::State& state) {
    ReadBenchmark(state, PkZip::ZIP_ENCRYPTION_AES128, "zip read aes128");
}

void BM_ReadArchivePlain(benchmark::State& state) {
    ReadBenchmark(state, PkZip::ZIP_ENCRYPTION_NONE, "zip read");
}

// The same unencrypted archive through Info-ZIP's unzip, for comparison.
void BM_UnzipP(benchmark::State& state) {
    const std::string& data = Data(static_cast<int>(state.range(0)));
    const std::string path = TempPath("unzip.zip");
    WriteArchive(path, data, PkZip::ZIP_ENCRYPTION_NONE);
    const std::string command = "unzip -p " + path + " data >/dev/null";
    for (auto _ : state) {
        // Each iteration also pays for starting a shell and unzip, a small share at this entry
        // size. The work is done in a child process, so only real time, which ZIP_BENCHMARK
        // selects, can measure it.
        const int status = std::system(command.c_str());
        // The exit status is valid only after a normal exit, hence the order of the tests. A shell
        // that can't find unzip also ends with a nonzero status.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("unzip -p failed (is unzip installed?)");
        }
    }
    unlink(path.c_str());
    Report(state, "unzip -p");
}

// The machine may be shared: compare the medians of three runs.
#define ZIP_BENCHMARK(name)             \
    BENCHMARK(name)                     \
        ->Arg(kIncompressible)          \
        ->Arg(kCompressible)            \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->Iterations(1)                 \
        ->Repetitions(3)                \
        ->DisplayAggregatesOnly(true)

// Each line registers both kinds of data with three repetitions of a single iteration, six timed
// passes in all, of which only the aggregates are displayed.
ZIP_BENCHMARK(BM_DeflateAlone);
ZIP_BENCHMARK(BM_DeflateCrcAes);
ZIP_BENCHMARK(BM_WriteArchive);
ZIP_BENCHMARK(BM_ReadArchivePlain);
ZIP_BENCHMARK(BM_ReadArchiveAes);
ZIP_BENCHMARK(BM_UnzipP);

}  // namespace

BENCHMARK_MAIN();
