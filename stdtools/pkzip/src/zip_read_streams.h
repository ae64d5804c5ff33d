#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/os_file.h"
#include "common/stream.h"

namespace PkZip {

// A read-only view of `length` bytes of the archive file from `offset`, through a file handle
// of its own.
class StreamWindow : public Common::ReadStream {
public:
    StreamWindow(const std::string& path, int64_t offset, uint64_t length);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    Common::FileStream file_;
    uint64_t length_;
    uint64_t consumed_ = 0;
};

// Entry data kept as it is.
class StoredStream : public Common::SizedStream {
public:
    StoredStream(std::unique_ptr<Common::ReadStream> source, uint64_t data_length,
                 uint64_t uncompressed_size);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    int64_t GetSize() override;

private:
    std::unique_ptr<Common::ReadStream> source_;
    uint64_t data_length_;
    uint64_t uncompressed_size_;
    uint64_t consumed_ = 0;
    bool source_ended_ = false;
};

}  // namespace PkZip
