/*
 * Finds the central directory of a zip archive by reading a stream from its end, and reports where
 * the archive begins. ZipStat first tries an end record that closes the stream exactly, then
 * searches the tail for one with a comment behind it. If a Zip64 locator and record stand directly
 * in front of that record, their numbers replace the first ones. The start of the archive is
 * worked out by subtraction, so other bytes may precede the archive.
 */
#include "pkzip/zip_stat.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/stream.h"
#include "zip_format.h"

namespace PkZip {

namespace {

constexpr size_t kZip64TrailerSize = Zip64EndRecord::kSize + Zip64Locator::kSize;

void ReadAt(Common::StreamObject& stream, int64_t offset, void* buffer, size_t size) {
    stream.Seek(offset);
    stream.Read(buffer, size);
}

// Position of the end record in `tail` (the last bytes of the stream), searched backwards
// where a whole record fits; -1 when there is none.
int64_t FindEndRecord(const std::vector<uint8_t>& tail) {
    uint8_t signature[4];
    LeWriter(signature).U32(EndRecord::kSignature);
    // The bound is the number of positions where a whole record fits, so `tail` must hold at least
    // EndRecord::kSize bytes or the unsigned subtraction wraps. With one spare byte the loop tries
    // position 1 and then 0.
    for (size_t i = tail.size() - EndRecord::kSize + 1; i-- > 0;) {
        if (std::memcmp(tail.data() + i, signature, sizeof(signature)) == 0) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// Disk numbers, entry counts and where the central directory is, from either end record.
template <typename Record>
void TakeDirectoryFields(const Record& record, ZipStatInfo& info) {
    // Tells which record the numbers came from, since a second call for the Zip64 record
    // overwrites the whole set.
    info.signature = Record::kSignature;
    info.disk_number = record.disk_number;
    info.central_dir_disk = record.central_dir_disk;
    info.entries_on_disk = record.entries_on_disk;
    info.total_entries = record.total_entries;
    info.central_dir_size = record.central_dir_size;
    info.central_dir_offset = record.central_dir_offset;
}

[[noreturn]] void ThrowMalformedLocation() {
    throw COMMON_LOGIC_ERROR("malformed central directory location");
}

// Throws where a plain unsigned subtraction would wrap around to a huge value.
uint64_t CheckedSubtract(uint64_t a, uint64_t b) {
    if (b > a) {
        ThrowMalformedLocation();
    }
    return a - b;
}

}  // namespace

bool ZipStat(Common::StreamObject& stream, ZipStatInfo& info) {
    const int64_t size = stream.GetSize();
    if (size < static_cast<int64_t>(EndRecord::kSize)) {
        return false;
    }
    // A stream that is too short leaves the caller's `info` untouched, while a failed search below
    // leaves it cleared.
    info = ZipStatInfo();

    uint8_t bytes[EndRecord::kSize];
    int64_t record_position = size - static_cast<int64_t>(EndRecord::kSize);
    ReadAt(stream, record_position, bytes, sizeof(bytes));
    EndRecord record;
    if (!record.DecodeFrom(bytes)) {
        const size_t tail_size = static_cast<size_t>(std::min<int64_t>(size, kEndRecordSearchSize));
        std::vector<uint8_t> tail(tail_size);
        const int64_t tail_start = size - static_cast<int64_t>(tail_size);
        ReadAt(stream, tail_start, tail.data(), tail.size());
        const int64_t found = FindEndRecord(tail);
        if (found < 0) {
            return false;
        }
        record_position = tail_start + found;
        record.DecodeFrom(tail.data() + found);
        const size_t comment_start = static_cast<size_t>(found) + EndRecord::kSize;
        // Whatever follows the record up to the end of the stream is taken as the comment. On the
        // direct path above nothing follows, so the comment stays empty.
        info.comment = Common::SizedBuffer(tail.size() - comment_start, tail.data() + comment_start);
    }

    TakeDirectoryFields(record, info);

    uint64_t trailer_size = 0;
    // The second condition keeps the locator's position from going negative.
    if (size >= static_cast<int64_t>(EndRecord::kSize + kZip64TrailerSize) &&
        record_position >= static_cast<int64_t>(Zip64Locator::kSize)) {
        uint8_t locator_bytes[Zip64Locator::kSize];
        const int64_t locator_position = record_position - static_cast<int64_t>(Zip64Locator::kSize);
        ReadAt(stream, locator_position, locator_bytes, sizeof(locator_bytes));
        Zip64Locator locator;
        if (locator.DecodeFrom(locator_bytes)) {
            if (locator.zip64_record_disk != 0 || locator.total_disks != 1) {
                throw COMMON_LOGIC_ERROR("zipfiles that span multiple disks are not supported");
            }
            uint8_t zip64_bytes[Zip64EndRecord::kSize];
            Zip64EndRecord zip64;
            // If the Zip64 record does not fit or does not decode, the first record's fields stay
            // in `info` and trailer_size stays 0.
            if (locator_position >= static_cast<int64_t>(Zip64EndRecord::kSize)) {
                ReadAt(stream, locator_position - static_cast<int64_t>(Zip64EndRecord::kSize), zip64_bytes,
                       sizeof(zip64_bytes));
                if (zip64.DecodeFrom(zip64_bytes)) {
                    TakeDirectoryFields(zip64, info);
                    trailer_size = kZip64TrailerSize;
                }
            }
        }
    }

    // Every number comes from the file: none may reach below its start.
    uint64_t start = CheckedSubtract(static_cast<uint64_t>(record_position), trailer_size);
    // The directory ends where the trailer begins, and its stored offset counts from the archive's
    // start. With an end record at 660, no Zip64 trailer, a directory of 60 bytes and an offset of
    // 500, the archive starts at 660 - 60 - 500 = 100.
    start = CheckedSubtract(start, info.central_dir_size);
    start = CheckedSubtract(start, info.central_dir_offset);
    info.archive_start = static_cast<int64_t>(start);
    return true;
}

}  // namespace PkZip
