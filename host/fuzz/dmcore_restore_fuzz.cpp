// Restores the input, a backup record stream, through the reference host's driver manager into
// a scratch directory, written in pieces whose size the input's first byte chooses. Beyond
// what the sanitizers see: a restore that fails, or is never committed, leaves nothing in the
// directory, and a committed one leaves only its file.

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "abi/dmcore.h"
#include "host/dmcore.h"

namespace {

// Filled once, on the first call, and then shared by all inputs of the process.
const _QRTInitializer& Driver() {
    static const _QRTInitializer initializer = [] {
        _QRTInitializer filled{};
        Host::DmCore::FillInitializer(filled);
        return filled;
    }();
    return initializer;
}

// Created on first use and kept for the whole process, so each input must leave it empty for the
// next one. An unset or empty TMPDIR falls back to /tmp, and mkdtemp writes the final name into
// the pattern in place.
const std::string& Directory() {
    static const std::string directory = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/dmcore-restore-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        return pattern;
    }();
    return directory;
}

std::vector<std::string> Entries() {
    std::vector<std::string> names;
    DIR* listing = opendir(Directory().c_str());
    if (!listing) abort();
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
}

// Writes the stream in pieces; false when the driver refused a piece.
bool WriteRecords(_QRTFileHandle* file, const uint8_t* data, size_t size, size_t piece) {
    for (size_t at = 0; at < size;) {
        // Compares the remainder with the piece instead of adding the piece to `at`, which would
        // overflow for SIZE_MAX. With 50 bytes and pieces of 20 the lengths are 20, 20 and 10; an
        // empty stream makes no call and counts as written.
        const size_t length = size - at < piece ? size - at : piece;
        uint64_t written = 0;
        if (Driver().files->write_restore_records(file, data + at, length, &written) != DMCORE_OK) {
            return false;
        }
        // Refusing a piece is an ordinary outcome, but success with a short count is not: the loop
        // advances by the full length and would skip the bytes not taken.
        if (written != length) {
            fprintf(stderr, "driver took %llu of %zu bytes without an error\n",
                    static_cast<unsigned long long>(written), length);
            abort();
        }
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const size_t kPieces[] = {SIZE_MAX, 1, 3, 20, 21, 68, 4096, 65536};
    // A first byte of 13 gives 13 % 8 = 5 and so pieces of 68 bytes; a multiple of 8 selects
    // SIZE_MAX, the whole stream in one write.
    const size_t piece = kPieces[data[0] % 8];
    // The choosing byte is not part of the stream, so a one-byte input tests the restore of an
    // empty stream.
    ++data;
    --size;

    const std::string name = "restored";
    const std::string path = Directory() + "/" + name;
    const _QRTRestoreParameters parameters{DMCORE_DISPOSITION_REPLACE, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}};
    _QRTScanContext* context = nullptr;
    uint8_t network = 0;
    // Nothing from the stream has reached the driver yet, so a failure here or in open_file cannot
    // be the input's doing and aborts.
    if (Driver().scan_contexts->open_scan_context(path.c_str(), nullptr, 0, DMCORE_OPEN_RESTORE, &parameters, 0,
                                                  0, 0, &context, nullptr, &network) != DMCORE_OK) {
        fprintf(stderr, "can't open a restore of %s\n", path.c_str());
        abort();
    }
    _QRTFileHandle* file = nullptr;
    if (Driver().files->open_file(context, DMCORE_FILE_MODE_RESTORE, &file) != DMCORE_OK) {
        fprintf(stderr, "can't open the restore file of %s\n", path.c_str());
        abort();
    }
    // The && keeps commit_restore from being called once a piece was refused; such a restore is
    // simply closed uncommitted.
    const bool committed =
        WriteRecords(file, data, size, piece) && Driver().files->commit_restore(file) == DMCORE_OK;
    // Closed on success and failure alike, the file before the context it was opened from. The
    // directory is listed only after both, so whatever the driver removes on closing is already
    // gone.
    Driver().files->close_file(file);
    Driver().scan_contexts->close_scan_context(context, nullptr);

    const std::vector<std::string> left = Entries();
    if (left != (committed ? std::vector<std::string>{name} : std::vector<std::string>{})) {
        fprintf(stderr, "restore %s, but the directory holds %zu entries (first '%s')\n",
                committed ? "committed" : "failed", left.size(), left.empty() ? "" : left[0].c_str());
        abort();
    }
    // Removes the restored file so that the next input starts from an empty directory; otherwise
    // its check would count this leftover.
    if (committed && unlink(path.c_str()) != 0) {
        perror("unlink");
        abort();
    }
    return 0;
}
