#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "abi/dmcore.h"
#include "dmcore_fd.h"

namespace Host::DmCore {

// Delivers one file as a backup record stream: its inode record, its data record (the content
// read straight from the file) and one record per extended attribute. Metadata is taken when
// the reader is created; the content is read as the stream is consumed.
class BackupReader {
public:
    // Takes a descriptor of an open regular file and its status as it was opened (before the
    // driver's own reads changed its access time); returns a driver error code.
    static int32_t Create(UniqueFd file, const struct stat& status, std::unique_ptr<BackupReader>& out);

    int32_t Read(void* buffer, size_t size, uint64_t& delivered);
    int32_t Skip(uint64_t count, uint64_t& skipped);
    // The file being read, as it was opened.
    _QRTFileIdentity Identity() const;

private:
    BackupReader(UniqueFd file, const struct stat& status, std::vector<uint8_t> head, uint64_t dataSize,
                 std::vector<uint8_t> tail);
    uint64_t Total() const { return head_.size() + dataSize_ + tail_.size(); }
    int32_t ReadData(uint8_t* out, uint64_t offset, size_t size);

    UniqueFd file_;
    const struct stat status_;
    std::vector<uint8_t> head_;  // inode record and data record header
    uint64_t dataSize_;
    std::vector<uint8_t> tail_;  // extended attribute records
    uint64_t position_ = 0;
};

}  // namespace Host::DmCore
