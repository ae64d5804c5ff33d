#include "pkzip/deflate_streams.h"

#include <algorithm>
#include <limits>

#include "common/error.h"
#include "pkzip/zlib_error.h"
#include "zip_format.h"

namespace PkZip {

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 9;

// zlib counts in 32-bit units; larger blocks go in pieces.
constexpr size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();

}  // namespace

DeflatedStreamW::DeflatedStreamW(size_t buffer_size, std::unique_ptr<Common::WriteStream> next)
    : buffer_size_(std::max<size_t>(std::min(buffer_size, kMaxZlibChunk), 1)), next_(std::move(next)) {
    const int result = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawDeflateWindowBits,
                                    kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) {
        throw COMMON_LOGIC_ERROR(FormatZlibError(stream_.msg, result, "while preparing to compress data"));
    }
}

DeflatedStreamW::~DeflatedStreamW() { deflateEnd(&stream_); }

void DeflatedStreamW::Run(int flush) {
    int result;
    do {
        stream_.next_out = output_.data();
        stream_.avail_out = static_cast<uInt>(output_.size());
        result = deflate(&stream_, flush);
        // Z_BUF_ERROR only says that no progress was possible: the previous call filled the
        // output exactly and took all input.
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw COMMON_LOGIC_ERROR(FormatZlibError(stream_.msg, result, "while compressing data"));
        }
        const size_t produced = output_.size() - stream_.avail_out;
        if (produced > 0) {
            next_->Write(output_.data(), produced);
        }
    } while (stream_.avail_out == 0 && result != Z_STREAM_END);
}

void DeflatedStreamW::Write(const void* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (finished_) {
        throw COMMON_LOGIC_ERROR(FormatZlibError(nullptr, Z_STREAM_ERROR, "while compressing data"));
    }
    if (output_.empty()) {
        output_.resize(buffer_size_);
    }
    const Bytef* bytes = static_cast<const Bytef*>(data);
    while (size > 0) {
        const size_t chunk = std::min(size, kMaxZlibChunk);
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = static_cast<uInt>(chunk);
        Run(Z_NO_FLUSH);
        bytes += chunk;
        size -= chunk;
    }
}

void DeflatedStreamW::Flush() {
    if (!finished_) {
        // Also an entry without data gets its (empty) final block: zero bytes are no deflate
        // stream, and other ZIP tools refuse them.
        if (output_.empty()) {
            output_.resize(buffer_size_);
        }
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        Run(Z_FINISH);
        finished_ = true;
    }
    next_->Flush();
}

DeflatedStream::DeflatedStream(std::unique_ptr<Common::ReadStream> source, uint64_t data_length,
                               uint64_t uncompressed_size, size_t buffer_size)
    : source_(std::move(source)),
      data_length_(data_length),
      uncompressed_size_(uncompressed_size),
      buffer_size_(std::max<size_t>(std::min(buffer_size, kMaxZlibChunk), 1)),
      // An entry without compressed bytes is empty; zlib never sees it.
      stream_ended_(data_length == 0) {
    const int result = inflateInit2(&stream_, kRawDeflateWindowBits);
    if (result != Z_OK) {
        throw COMMON_LOGIC_ERROR(FormatZlibError(stream_.msg, result, "while preparing to decompress data"));
    }
}

DeflatedStream::~DeflatedStream() { inflateEnd(&stream_); }

int64_t DeflatedStream::GetSize() { return SizeForCaller(uncompressed_size_); }

bool DeflatedStream::FillInput() {
    if (source_ended_) {
        return false;
    }
    // Once the compressed data is used up the source is still asked once, with nothing to
    // read, so that it can end (and check what it must).
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer_size_, data_length_ - consumed_));
    if (wanted > 0 && input_.empty()) {
        input_.resize(buffer_size_);
    }
    size_t got = 0;
    source_ended_ = !source_->ReadEx(input_.data(), wanted, got);
    consumed_ += got;
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(got);
    return got > 0;
}

void DeflatedStream::DropRemainingInput() {
    stream_.avail_in = 0;
    while (FillInput()) {
        stream_.avail_in = 0;
    }
}

bool DeflatedStream::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    while (read < size) {
        if (stream_ended_) {
            DropRemainingInput();
            return false;
        }
        // Without new input zlib may still hold decoded bytes that did not fit the last
        // buffer: inflate is called all the same.
        if (stream_.avail_in == 0) {
            FillInput();
        }
        const size_t chunk = std::min(size - read, kMaxZlibChunk);
        stream_.next_out = out + read;
        stream_.avail_out = static_cast<uInt>(chunk);
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_BUF_ERROR) {
            // No progress with room for output: the compressed data ended inside the stream.
            throw COMMON_LOGIC_ERROR(FormatZlibError(nullptr, Z_BUF_ERROR, "while decompressing data"));
        }
        if (result != Z_OK && result != Z_STREAM_END) {
            throw COMMON_LOGIC_ERROR(FormatZlibError(stream_.msg, result, "while decompressing data"));
        }
        read += chunk - stream_.avail_out;
        stream_ended_ = result == Z_STREAM_END;
    }
    if (stream_ended_) {
        DropRemainingInput();
        return false;
    }
    return true;
}

}  // namespace PkZip
