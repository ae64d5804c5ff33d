#include "pkzip/zip_stat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/stream.h"
#include "zip_format.h"

namespace PkZip {

namespace {

constexpr size_t kZip64TrailerSize = kZip64EndRecordSize + kZip64LocatorSize;

void ReadAt(Common::StreamObject& stream, int64_t offset, void* buffer, size_t size) {
    stream.Seek(offset);
    stream.Read(buffer, size);
}

// Position of the end record in `tail` (the last bytes of the stream), searched backwards
// where a whole record fits; -1 when there is none.
int64_t FindEndRecord(const std::vector<uint8_t>& tail) {
    static const uint8_t kSignature[4] = {'P', 'K', 0x05, 0x06};
    for (size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        if (std::memcmp(tail.data() + i, kSignature, sizeof(kSignature)) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

[[noreturn]] void ThrowMalformedLocation() {
    throw COMMON_LOGIC_ERROR("malformed central directory location");
}

uint64_t CheckedSubtract(uint64_t a, uint64_t b) {
    if (b > a) {
        ThrowMalformedLocation();
    }
    return a - b;
}

}  // namespace

bool ZipStat(Common::StreamObject& stream, ZipStatInfo& info) {
    const int64_t size = stream.GetSize();
    if (size < static_cast<int64_t>(kEndRecordSize)) {
        return false;
    }
    info = ZipStatInfo();

    uint8_t record[kEndRecordSize];
    int64_t record_position = size - static_cast<int64_t>(kEndRecordSize);
    ReadAt(stream, record_position, record, sizeof(record));
    if (LoadLe32(record) != kEndOfCentralDirSignature) {
        const size_t tail_size = static_cast<size_t>(std::min<int64_t>(size, kEndRecordSearchSize));
        std::vector<uint8_t> tail(tail_size);
        const int64_t tail_start = size - static_cast<int64_t>(tail_size);
        ReadAt(stream, tail_start, tail.data(), tail.size());
        const int64_t found = FindEndRecord(tail);
        if (found < 0) {
            return false;
        }
        record_position = tail_start + found;
        std::memcpy(record, tail.data() + found, sizeof(record));
        const size_t comment_start = static_cast<size_t>(found) + kEndRecordSize;
        info.comment = Common::SizedBuffer(tail.size() - comment_start, tail.data() + comment_start);
    }

    info.signature = kEndOfCentralDirSignature;
    info.disk_number = LoadLe16(record + 4);
    info.central_dir_disk = LoadLe16(record + 6);
    info.entries_on_disk = LoadLe16(record + 8);
    info.total_entries = LoadLe16(record + 10);
    info.central_dir_size = LoadLe32(record + 12);
    info.central_dir_offset = LoadLe32(record + 16);

    uint64_t trailer_size = 0;
    if (size >= static_cast<int64_t>(kEndRecordSize + kZip64TrailerSize) &&
        record_position >= static_cast<int64_t>(kZip64LocatorSize)) {
        uint8_t locator[kZip64LocatorSize];
        const int64_t locator_position = record_position - static_cast<int64_t>(kZip64LocatorSize);
        ReadAt(stream, locator_position, locator, sizeof(locator));
        if (LoadLe32(locator) == kZip64LocatorSignature) {
            if (LoadLe32(locator + 4) != 0 || LoadLe32(locator + 16) != 1) {
                throw COMMON_LOGIC_ERROR("zipfiles that span multiple disks are not supported");
            }
            uint8_t zip64[kZip64EndRecordSize];
            if (locator_position >= static_cast<int64_t>(kZip64EndRecordSize)) {
                ReadAt(stream, locator_position - static_cast<int64_t>(kZip64EndRecordSize), zip64,
                       sizeof(zip64));
                if (LoadLe32(zip64) == kZip64EndOfCentralDirSignature) {
                    info.signature = kZip64EndOfCentralDirSignature;
                    info.disk_number = LoadLe32(zip64 + 16);
                    info.central_dir_disk = LoadLe32(zip64 + 20);
                    info.entries_on_disk = LoadLe64(zip64 + 24);
                    info.total_entries = LoadLe64(zip64 + 32);
                    info.central_dir_size = LoadLe64(zip64 + 40);
                    info.central_dir_offset = LoadLe64(zip64 + 48);
                    trailer_size = kZip64TrailerSize;
                }
            }
        }
    }

    // Every number comes from the file: none may reach below its start.
    uint64_t start = CheckedSubtract(static_cast<uint64_t>(record_position), trailer_size);
    start = CheckedSubtract(start, info.central_dir_size);
    start = CheckedSubtract(start, info.central_dir_offset);
    info.archive_start = static_cast<int64_t>(start);
    return true;
}

}  // namespace PkZip
