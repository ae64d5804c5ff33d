#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/stream.h"

namespace PkZip {

// What the stream chain of an entry being written learns about it.
struct ZipEntryStatistics {
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0;
};

// Top of a writer's chain: counts the uncompressed bytes and their CRC-32.
class Crc32Calculator : public Common::WriteStream {
public:
    Crc32Calculator(ZipEntryStatistics& statistics, std::unique_ptr<Common::WriteStream> next);

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    ZipEntryStatistics& statistics_;
    std::unique_ptr<Common::WriteStream> next_;
};

// Top of a reader's chain: delivers exactly the entry's uncompressed size and checks the
// CRC-32 in the read that delivers the last byte. Before that check the source is read to
// its end, so that every layer below (the authentication code above all) completes its own
// checks; a source that ends early, or still has data, is an error.
class Crc32Validator : public Common::SizedStream {
public:
    Crc32Validator(std::string name, uint64_t uncompressed_size, uint32_t expected_crc, bool check_crc,
                   std::unique_ptr<Common::ReadStream> source);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    int64_t GetSize() override;

private:
    void Complete();

    std::string name_;
    uint64_t uncompressed_size_;
    uint32_t expected_crc_;
    bool check_crc_;
    std::unique_ptr<Common::ReadStream> source_;
    uint32_t crc_ = 0;
    uint64_t delivered_ = 0;
    bool completed_ = false;
};

}  // namespace PkZip
