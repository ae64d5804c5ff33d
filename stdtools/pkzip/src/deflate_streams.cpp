#include "pkzip/deflate_streams.h"

#include <algorithm>
#include <limits>

#include <isa-l/igzip_lib.h>

#include "common/error.h"
#include "common/string_utils.h"
#include "pkzip/zlib_error.h"
#include "zip_format.h"

namespace PkZip {

namespace {

constexpr int kRawDeflateWindowBits = -15;
constexpr int kMemoryLevel = 9;

// zlib and ISA-L count in 32-bit units; larger blocks go in pieces.
constexpr size_t kMaxZlibChunk = std::numeric_limits<uInt>::max();
static_assert(sizeof(uInt) == sizeof(uint32_t));

constexpr uint32_t kFastLevel = 1;
// The data deflated between two sync flushes by ISA-L: each costs a block header and 5 bytes.
constexpr size_t kFastPiece = 256 * 1024;
// ISA-L stalls when the output space cannot take a block header: the deflated piece grows by
// more than that at a time, whatever the writer's buffer size.
constexpr size_t kFastOutputStep = 64 * 1024;
constexpr size_t kMaxStoredBlock = 0xFFFF;
constexpr size_t kStoredBlockOverhead = 5;

// The texts of zlib's messages for the same faults, so that a damaged entry reads the same
// whichever library wrote it.
const char* InflateErrorText(int result) {
    switch (result) {
        case ISAL_INVALID_BLOCK:
            return "invalid block type";
        case ISAL_INVALID_SYMBOL:
            return "invalid literal/length or distance code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        default:
            return nullptr;
    }
}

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

FastDeflatedStreamW::FastDeflatedStreamW(std::unique_ptr<Common::WriteStream> next)
    : stream_(std::make_unique<isal_zstream>()), level_buffer_(ISAL_DEF_LVL1_DEFAULT), next_(std::move(next)) {
    isal_deflate_init(stream_.get());
    stream_->level = kFastLevel;
    stream_->level_buf = level_buffer_.data();
    stream_->level_buf_size = static_cast<uint32_t>(level_buffer_.size());
    stream_->gzip_flag = IGZIP_DEFLATE;
}

FastDeflatedStreamW::~FastDeflatedStreamW() = default;

void FastDeflatedStreamW::DeflatePiece(const uint8_t* data, size_t size, bool last) {
    // A sync flush ends every piece on a byte boundary, where a stored block can take its
    // place; the history stays, and the inflater's history holds the same bytes either way.
    stream_->next_in = const_cast<uint8_t*>(data);
    stream_->avail_in = static_cast<uint32_t>(size);
    stream_->end_of_stream = last ? 1 : 0;
    stream_->flush = last ? NO_FLUSH : SYNC_FLUSH;
    deflated_.clear();
    for (;;) {
        const size_t at = deflated_.size();
        deflated_.resize(at + kFastOutputStep);
        stream_->next_out = deflated_.data() + at;
        stream_->avail_out = static_cast<uint32_t>(kFastOutputStep);
        const int result = isal_deflate(stream_.get());
        if (result != COMP_OK) {
            throw COMMON_LOGIC_ERROR(
                Common::FormatString("ISA-L deflate error: %d while compressing data", result));
        }
        const bool full = stream_->avail_out == 0;
        deflated_.resize(at + kFastOutputStep - stream_->avail_out);
        const bool done = last ? stream_->internal_state.state == ZSTATE_END : stream_->avail_in == 0 && !full;
        if (done) {
            break;
        }
    }
    const size_t storedSize = size + kStoredBlockOverhead * ((size + kMaxStoredBlock - 1) / kMaxStoredBlock);
    if (size > 0 && deflated_.size() >= storedSize) {
        WriteStored(data, size, last);
    } else if (!deflated_.empty()) {
        next_->Write(deflated_.data(), deflated_.size());
    }
}

void FastDeflatedStreamW::WriteStored(const uint8_t* data, size_t size, bool last) {
    while (size > 0) {
        const auto length = static_cast<uint16_t>(std::min(size, kMaxStoredBlock));
        size -= length;
        const uint8_t header[kStoredBlockOverhead] = {
            static_cast<uint8_t>(last && size == 0 ? 1 : 0),  // BFINAL, type 00 (stored)
            static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
            static_cast<uint8_t>(~length & 0xFF), static_cast<uint8_t>((~length >> 8) & 0xFF)};
        next_->Write(header, sizeof(header));
        next_->Write(data, length);
        data += length;
    }
}

void FastDeflatedStreamW::Write(const void* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (finished_) {
        throw COMMON_LOGIC_ERROR("ISA-L deflate error: write after the end of the stream while compressing data");
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (pending_.empty() && size >= kFastPiece) {
            DeflatePiece(bytes, kFastPiece, false);
            bytes += kFastPiece;
            size -= kFastPiece;
            continue;
        }
        const size_t taken = std::min(size, kFastPiece - pending_.size());
        pending_.insert(pending_.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (pending_.size() == kFastPiece) {
            DeflatePiece(pending_.data(), pending_.size(), false);
            pending_.clear();
        }
    }
}

void FastDeflatedStreamW::Flush() {
    if (!finished_) {
        // An entry without data gets its (empty) final block too.
        DeflatePiece(pending_.data(), pending_.size(), true);
        pending_.clear();
        finished_ = true;
    }
    next_->Flush();
}

std::unique_ptr<Common::WriteStream> CreateDeflatedStreamW(ZipDeflateLevel level, size_t buffer_size,
                                                           std::unique_ptr<Common::WriteStream> next) {
    if (level == ZIP_DEFLATE_SMALL) {
        return std::make_unique<DeflatedStreamW>(buffer_size, std::move(next));
    }
    return std::make_unique<FastDeflatedStreamW>(std::move(next));
}

DeflatedStream::DeflatedStream(std::unique_ptr<Common::ReadStream> source, uint64_t data_length,
                               uint64_t uncompressed_size, size_t buffer_size)
    : state_(std::make_unique<inflate_state>()),
      source_(std::move(source)),
      data_length_(data_length),
      uncompressed_size_(uncompressed_size),
      buffer_size_(std::max<size_t>(std::min(buffer_size, kMaxZlibChunk), 1)),
      // An entry without compressed bytes is empty; the inflater never sees it.
      stream_ended_(data_length == 0) {
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
}

DeflatedStream::~DeflatedStream() = default;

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
    state_->next_in = input_.data();
    state_->avail_in = static_cast<uint32_t>(got);
    return got > 0;
}

void DeflatedStream::DropRemainingInput() {
    state_->avail_in = 0;
    while (FillInput()) {
        state_->avail_in = 0;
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
        // Without new input the inflater may still hold decoded bytes that did not fit the
        // last buffer: it is called all the same.
        if (state_->avail_in == 0) {
            FillInput();
        }
        const uint32_t input_before = state_->avail_in;
        const size_t chunk = std::min(size - read, kMaxZlibChunk);
        state_->next_out = out + read;
        state_->avail_out = static_cast<uint32_t>(chunk);
        const int result = isal_inflate(state_.get());
        if (result < 0 || result == ISAL_NEED_DICT) {
            throw COMMON_LOGIC_ERROR(
                FormatZlibError(InflateErrorText(result), Z_DATA_ERROR, "while decompressing data"));
        }
        const size_t produced = chunk - state_->avail_out;
        read += produced;
        stream_ended_ = state_->block_state == ISAL_BLOCK_FINISH;
        if (!stream_ended_ && produced == 0 && state_->avail_in == input_before && source_ended_) {
            // No progress and nothing more to read: the compressed data ended inside the stream.
            throw COMMON_LOGIC_ERROR(FormatZlibError(nullptr, Z_BUF_ERROR, "while decompressing data"));
        }
    }
    if (stream_ended_) {
        DropRemainingInput();
        return false;
    }
    return true;
}

}  // namespace PkZip
