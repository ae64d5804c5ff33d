#include "pkzip/crc32_streams.h"

#include <algorithm>

#include <isa-l/crc.h>

#include "common/error.h"
#include "common/string_utils.h"
#include "zip_format.h"

namespace PkZip {

namespace {

// ISA-L's CRC-32 (the same polynomial and chaining as zlib's crc32) folds with carry-less
// multiplication: about five times zlib's speed on this hardware.
uint32_t UpdateCrc(uint32_t crc, const void* data, size_t size) {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

}  // namespace

Crc32Calculator::Crc32Calculator(ZipEntryStatistics& statistics, std::unique_ptr<Common::WriteStream> next)
    : statistics_(statistics), next_(std::move(next)) {}

void Crc32Calculator::Write(const void* data, size_t size) {
    statistics_.crc32 = UpdateCrc(statistics_.crc32, data, size);
    statistics_.uncompressed_size += size;
    next_->Write(data, size);
}

void Crc32Calculator::Flush() { next_->Flush(); }

Crc32Validator::Crc32Validator(std::string name, uint64_t uncompressed_size, uint32_t expected_crc,
                               bool check_crc, std::unique_ptr<Common::ReadStream> source)
    : name_(std::move(name)),
      uncompressed_size_(uncompressed_size),
      expected_crc_(expected_crc),
      check_crc_(check_crc),
      source_(std::move(source)) {}

int64_t Crc32Validator::GetSize() { return SizeForCaller(uncompressed_size_); }

void Crc32Validator::Complete() {
    if (completed_) {
        return;
    }
    // The source must end here; reading it to its end lets the layers below finish their
    // checks even when their last input produces no output.
    uint8_t probe[64];
    size_t extra = 0;
    source_->ReadEx(probe, sizeof(probe), extra);
    if (extra != 0 || (check_crc_ && crc_ != expected_crc_)) {
        throw COMMON_LOGIC_ERROR(Common::FormatString("Bad CRC-32 for zip entry: '%s'", name_.c_str()));
    }
    completed_ = true;
}

bool Crc32Validator::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (delivered_ == uncompressed_size_) {
        Complete();
        return false;
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, uncompressed_size_ - delivered_));
    size_t got = 0;
    const bool more = wanted > 0 ? source_->ReadEx(buffer, wanted, got) : true;
    crc_ = UpdateCrc(crc_, buffer, got);
    delivered_ += got;
    if (delivered_ == uncompressed_size_) {
        Complete();
        read = got;
        return false;
    }
    if (!more) {
        throw COMMON_LOGIC_ERROR(kTruncatedStreamMessage);
    }
    read = got;
    return true;
}

}  // namespace PkZip
