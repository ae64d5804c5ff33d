// Lists the input as an archive with qzip's own commands and prints its entries, once with
// qzip's read sizes and once with small ones that the first byte chooses. Beyond what the
// sanitizers see: both readings agree, in what they print and in whether they fail.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "pkzip/zip_read.h"
#include "qzip_commands.h"

namespace {

// The password of the encrypted seeds.
const std::optional<std::string> kPassword = std::string("fuzz");
// Entries printed of one input, and the largest printed: overlapping entries can make a small
// input claim gigabytes, which costs time but shows nothing new.
constexpr size_t kMaxEntries = 16;
constexpr uint64_t kMaxEntrySize = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

// The reader opens archives by path: the input goes into a memory file, reached through
// /proc/self/fd.
std::string InputPath(const uint8_t* data, size_t size) {
    static const int fd = [] {
        const int created = memfd_create("qzip-read-fuzz-input", MFD_CLOEXEC);
        if (created < 0) {
            perror("memfd_create");
            abort();
        }
        return created;
    }();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        perror("memfd write");
        abort();
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// What a command printed, or the failure it threw.
struct Outcome {
    bool failed = false;
    std::string text;
};

Outcome Run(const std::function<void(FILE*)>& command) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&buffer, &length);
    if (!out) {
        perror("open_memstream");
        abort();
    }
    Outcome outcome;
    try {
        command(out);
    } catch (const Common::Error&) {
        outcome.failed = true;
    }
    fclose(out);
    if (!outcome.failed) {
        outcome.text.assign(buffer, length);
    }
    free(buffer);
    return outcome;
}

void Compare(const std::string& what, const Outcome& usual, const Outcome& small, const QZip::ReadSizes& sizes) {
    if (usual.failed != small.failed || usual.text != small.text) {
        Fail(what + " differs when read with a buffer of " + std::to_string(sizes.buffer) + " bytes in chunks of " +
             std::to_string(sizes.chunk) + ": " + (usual.failed ? "failed" : std::to_string(usual.text.size()) + " bytes") +
             " against " + (small.failed ? "failed" : std::to_string(small.text.size()) + " bytes"));
    }
}

// The names of the entries worth printing.
std::vector<std::string> EntriesOf(const std::string& path) {
    std::vector<std::string> names;
    try {
        PkZip::OpenZipFile(path, {}, PkZip::CreateZipDecryptor(*kPassword))
            ->EnumerateFiles([&names](const PkZip::ZipFileEntry& entry) {
                if (entry.uncompressed_size <= kMaxEntrySize) {
                    names.push_back(entry.name);
                }
                return names.size() >= kMaxEntries;
            });
    } catch (const Common::Error&) {
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const size_t kSizes[] = {1, 2, 3, 16, 17, 512, 4095, 65537};
    const QZip::ReadSizes small{kSizes[data[0] % 8], kSizes[(data[0] / 8) % 8]};
    const std::string path = InputPath(data + 1, size - 1);

    Compare("the listing", Run([&](FILE* out) { QZip::List(path, kPassword, out); }),
            Run([&](FILE* out) { QZip::List(path, kPassword, out, small); }), small);
    for (const std::string& name : EntriesOf(path)) {
        Compare("entry '" + name + "'", Run([&](FILE* out) { QZip::Cat(path, name, kPassword, out); }),
                Run([&](FILE* out) { QZip::Cat(path, name, kPassword, out, small); }), small);
    }
    return 0;
}
