#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>

#include "common/stream.h"
#include "pkzip/zip_types.h"

struct isal_zstream;
struct inflate_state;

namespace PkZip {

// Raw deflate (no zlib header) of everything written, into `next`, by zlib at level 6. Flush
// ends the deflate stream; nothing may be written after it.
class DeflatedStreamW : public Common::WriteStream {
public:
    DeflatedStreamW(size_t buffer_size, std::unique_ptr<Common::WriteStream> next);
    ~DeflatedStreamW() override;

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    // Runs deflate over the pending input, writing its output on.
    void Run(int flush);

    z_stream stream_{};
    size_t buffer_size_;
    std::vector<uint8_t> output_;
    std::unique_ptr<Common::WriteStream> next_;
    bool finished_ = false;
};

// The same raw deflate by ISA-L at its level 1, a piece of the data at a time. A piece that
// deflate does not shrink goes into stored blocks instead (as zlib does), so that
// incompressible data reads back at the speed of a copy.
class FastDeflatedStreamW : public Common::WriteStream {
public:
    explicit FastDeflatedStreamW(std::unique_ptr<Common::WriteStream> next);
    ~FastDeflatedStreamW() override;

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    // Deflates one piece (the last one with `last`) and writes it on, deflated or stored.
    void DeflatePiece(const uint8_t* data, size_t size, bool last);
    void WriteStored(const uint8_t* data, size_t size, bool last);

    std::unique_ptr<isal_zstream> stream_;
    std::vector<uint8_t> level_buffer_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> deflated_;
    std::unique_ptr<Common::WriteStream> next_;
    bool finished_ = false;
};

// The deflating stream of `level`.
std::unique_ptr<Common::WriteStream> CreateDeflatedStreamW(ZipDeflateLevel level, size_t buffer_size,
                                                           std::unique_ptr<Common::WriteStream> next);

// Raw inflate (by ISA-L) of `data_length` bytes of `source`. Reading ends with the deflate
// stream; the compressed bytes behind it are read and dropped so that the layers below see all
// of them.
class DeflatedStream : public Common::SizedStream {
public:
    DeflatedStream(std::unique_ptr<Common::ReadStream> source, uint64_t data_length,
                   uint64_t uncompressed_size, size_t buffer_size);
    ~DeflatedStream() override;

    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    int64_t GetSize() override;

private:
    // Refills the input buffer; false when the compressed data is used up.
    bool FillInput();
    void DropRemainingInput();

    std::unique_ptr<inflate_state> state_;
    std::unique_ptr<Common::ReadStream> source_;
    uint64_t data_length_;
    uint64_t uncompressed_size_;
    size_t buffer_size_;
    std::vector<uint8_t> input_;
    uint64_t consumed_ = 0;
    bool source_ended_ = false;
    bool stream_ended_ = false;
};

}  // namespace PkZip
