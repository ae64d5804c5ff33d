#pragma once

// What the fuzz target does with one input, shared with the test that replays the inputs
// that once found faults: open the bytes as an archive, list it and read every entry. Any
// Common::Error is a fine answer; anything else (a crash, a hang, another exception) is not.

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/stream.h"
#include "pkzip/zip_read.h"

namespace PkZipFuzz {

constexpr char kPassword[] = "fuzz";
// Reading stops after this many bytes of one entry: overlapping entries can make a small
// input claim gigabytes, which costs time but shows nothing new.
constexpr size_t kMaxBytesPerEntry = 4 << 20;

// Returns the number of entries read to their end without error.
inline size_t ExerciseArchive(const std::string& path) {
    std::unique_ptr<PkZip::ZipReader> reader;
    try {
        reader = PkZip::OpenZipFile(path, {4096}, PkZip::CreateZipDecryptor(kPassword));
    } catch (const Common::Error&) {
        return 0;
    }
    std::vector<std::string> names;
    try {
        reader->EnumerateFiles([&](const PkZip::ZipFileEntry& entry) {
            names.push_back(entry.name);
            return false;
        });
    } catch (const Common::Error&) {
    }
    size_t complete = 0;
    std::vector<char> buffer(4096);
    for (const std::string& name : names) {
        try {
            auto stream = reader->Open(name);
            stream->GetSize();
            size_t total = 0;
            bool more = true;
            while (more && total < kMaxBytesPerEntry) {
                size_t n = 0;
                more = stream->ReadEx(buffer.data(), buffer.size(), n);
                total += n;
            }
            complete += more ? 0 : 1;
        } catch (const Common::Error&) {
        }
    }
    return complete;
}

}  // namespace PkZipFuzz
