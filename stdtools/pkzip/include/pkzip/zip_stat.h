#pragma once

#include <cstdint>

#include "common/sized_buffer.h"

namespace Common {
class StreamObject;
}

namespace PkZip {

constexpr uint32_t kEndOfCentralDirSignature = 0x06054b50;
constexpr uint32_t kZip64EndOfCentralDirSignature = 0x06064b50;

struct ZipStatInfo {
    // kEndOfCentralDirSignature, or kZip64EndOfCentralDirSignature when a Zip64 end record
    // was found.
    uint32_t signature = 0;
    uint32_t disk_number = 0;
    uint32_t central_dir_disk = 0;
    uint64_t entries_on_disk = 0;
    uint64_t total_entries = 0;
    uint64_t central_dir_size = 0;
    // Relative to the archive start.
    uint64_t central_dir_offset = 0;
    // Absolute: the number of bytes in front of the archive.
    int64_t archive_start = 0;
    Common::SizedBuffer comment;
};

// True when the stream ends with a ZIP end record (info filled), false when it is not a ZIP
// file; throws on a malformed one.
bool ZipStat(Common::StreamObject& stream, ZipStatInfo& info);

}  // namespace PkZip
