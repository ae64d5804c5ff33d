/*
 * Walks forward through a bounded byte range of a stream, handing out contiguous pieces from a
 * buffer that is refilled in chunks. Bytes between begin_ and end_ are buffered but not taken;
 * unread_ counts those still in the stream from next_offset_ on.
 */
#include "directory_reader.h"

#include <algorithm>
#include <cstring>

#include "common/error.h"
#include "common/stream.h"

namespace PkZip {

DirectoryReader::DirectoryReader(Common::StreamObject& stream, int64_t offset, uint64_t length,
                                 size_t chunk_size)
    : stream_(stream),
      next_offset_(offset),
      unread_(length),
      chunk_size_(std::max<size_t>(chunk_size, 4096)) {}

// The returned pointer is valid only until the next call, which may move or reallocate the buffer.
const uint8_t* DirectoryReader::Take(size_t size) {
    static const uint8_t kNothing = 0;
    if (size == 0) {
        return &kNothing;
    }
    if (end_ - begin_ < size) {
        const size_t kept = end_ - begin_;
        if (kept > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
        }
        const size_t capacity = std::max(size, chunk_size_);
        if (buffer_.size() < capacity) {
            buffer_.resize(capacity);
        }
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(capacity - kept, unread_));
        // Capacity covers `size`, so this can only fall short when the range itself runs out.
        if (kept + wanted < size) {
            throw COMMON_LOGIC_ERROR("truncated central directory");
        }
        stream_.Seek(next_offset_);
        stream_.Read(buffer_.data() + kept, wanted);
        next_offset_ += static_cast<int64_t>(wanted);
        unread_ -= wanted;
        begin_ = 0;
        end_ = kept + wanted;
    }
    const uint8_t* bytes = buffer_.data() + begin_;
    begin_ += size;
    return bytes;
}

void DirectoryReader::Skip(uint64_t size) {
    const size_t buffered = end_ - begin_;
    if (size <= buffered) {
        begin_ += static_cast<size_t>(size);
        return;
    }
    size -= buffered;
    begin_ = end_ = 0;
    if (size > unread_) {
        throw COMMON_LOGIC_ERROR("truncated central directory");
    }
    // Bytes beyond the buffer are passed over without reading: with 100 buffered, skipping 300
    // moves the offset by 200.
    next_offset_ += static_cast<int64_t>(size);
    unread_ -= size;
}

}  // namespace PkZip
