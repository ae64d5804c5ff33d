#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Common {
class StreamObject;
}

namespace PkZip {

// Reads a byte range of a stream front to back in large chunks, so that walking a central
// directory of many small records costs few reads. The caller never asks beyond the range.
class DirectoryReader {
public:
    DirectoryReader(Common::StreamObject& stream, int64_t offset, uint64_t length, size_t chunk_size);

    // The next `size` bytes; valid until the next call.
    const uint8_t* Take(size_t size);
    void Skip(uint64_t size);

private:
    Common::StreamObject& stream_;
    int64_t next_offset_;
    uint64_t unread_;
    size_t chunk_size_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

}  // namespace PkZip
