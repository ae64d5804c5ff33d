#pragma once

// The ZIP records the writer makes and the reader takes apart, each defined once: its
// layout as a table, and EncodeTo / DecodeFrom that write or read the fields in that order.
// All integers are little-endian. Offsets inside an archive (local header offsets, the
// central directory offset, the Zip64 end record offset) count from the archive start.

#include <cstddef>
#include <cstdint>

#include "pkzip/zip_stat.h"

namespace PkZip {

// Little-endian fields one after the other, so that no record needs byte offsets.
class LeWriter {
public:
    explicit LeWriter(uint8_t* out) : out_(out) {}
    // Inline: the keystream writes a counter per 16 bytes of data with them.
    LeWriter& U8(uint8_t value) {
        *out_++ = value;
        return *this;
    }
    LeWriter& U16(uint16_t value) { return U8(static_cast<uint8_t>(value)).U8(static_cast<uint8_t>(value >> 8)); }
    LeWriter& U32(uint32_t value) {
        return U16(static_cast<uint16_t>(value)).U16(static_cast<uint16_t>(value >> 16));
    }
    LeWriter& U64(uint64_t value) {
        return U32(static_cast<uint32_t>(value)).U32(static_cast<uint32_t>(value >> 32));
    }

private:
    uint8_t* out_;
};

class LeReader {
public:
    explicit LeReader(const uint8_t* in) : in_(in) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    uint64_t U64();

private:
    const uint8_t* in_;
};

// Decode functions return false (the record untouched) when the signature differs.

// Local file header, followed by the name and the extra field.
//   OFFSET SIZE DESCRIPTION
//        0    4 signature 0x04034b50
//        4    2 version needed to extract
//        6    2 general purpose flags
//        8    2 compression method
//       10    2 DOS time
//       12    2 DOS date
//       14    4 CRC-32 of the uncompressed data
//       18    4 compressed size (0xFFFFFFFF: in the Zip64 extra field)
//       22    4 uncompressed size (0xFFFFFFFF: in the Zip64 extra field)
//       26    2 name length
//       28    2 extra field length
struct LocalHeader {
    static constexpr uint32_t kSignature = 0x04034b50;
    static constexpr size_t kSize = 30;

    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;

    void EncodeTo(uint8_t* out) const;
    bool DecodeFrom(const uint8_t* in);
};

// Central directory file header, followed by the name, the extra field and the comment.
//   OFFSET SIZE DESCRIPTION
//        0    4 signature 0x02014b50
//        4    2 version made by
//        6    2 version needed to extract
//        8    2 general purpose flags
//       10    2 compression method
//       12    2 DOS time
//       14    2 DOS date
//       16    4 CRC-32
//       20    4 compressed size (0xFFFFFFFF: in the Zip64 extra field)
//       24    4 uncompressed size (0xFFFFFFFF: in the Zip64 extra field)
//       28    2 name length
//       30    2 extra field length
//       32    2 comment length
//       34    2 disk number start
//       36    2 internal attributes
//       38    4 external attributes
//       42    4 local header offset (0xFFFFFFFF: in the Zip64 extra field)
struct CentralHeader {
    static constexpr uint32_t kSignature = 0x02014b50;
    static constexpr size_t kSize = 46;

    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t name_length = 0;
    uint16_t extra_length = 0;
    uint16_t comment_length = 0;
    uint16_t disk_start = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint32_t local_header_offset = 0;

    void EncodeTo(uint8_t* out) const;
    bool DecodeFrom(const uint8_t* in);
};

// The head of every chunk of an extra field.
//   OFFSET SIZE DESCRIPTION
//        0    2 header id
//        2    2 size of the data that follows
struct ExtraChunkHeader {
    static constexpr size_t kSize = 4;

    uint16_t id = 0;
    uint16_t data_size = 0;

    void EncodeTo(uint8_t* out) const;
    void DecodeFrom(const uint8_t* in);
};

// Zip64 extended information as the writer makes it, the same in the local and the central
// header. Other tools store only the values whose header field holds 0xFFFFFFFF, in this
// order (see ApplyZip64Extra in the reader).
//   OFFSET SIZE DESCRIPTION
//        0    2 header id 0x0001
//        2    2 data size 28
//        4    8 uncompressed size
//       12    8 compressed size
//       20    8 local header offset
//       28    4 disk number
struct Zip64Extra {
    static constexpr uint16_t kId = 0x0001;
    static constexpr uint16_t kDataSize = 28;
    static constexpr size_t kSize = ExtraChunkHeader::kSize + kDataSize;

    uint64_t uncompressed_size = 0;
    uint64_t compressed_size = 0;
    uint64_t local_header_offset = 0;
    uint32_t disk_number = 0;

    void EncodeTo(uint8_t* out) const;
    // False for any other chunk than the writer's complete form.
    bool DecodeFrom(const uint8_t* in);
};

// WinZip AES extra field (AE-1 and AE-2).
//   OFFSET SIZE DESCRIPTION
//        0    2 header id 0x9901
//        2    2 data size 7
//        4    2 vendor version (1 or 2)
//        6    2 vendor id "AE"
//        8    1 AES strength (1, 2, 3 for AES-128, -192, -256)
//        9    2 compression method of the data before encryption
struct AesExtra {
    static constexpr uint16_t kId = 0x9901;
    static constexpr uint16_t kDataSize = 7;
    static constexpr size_t kSize = ExtraChunkHeader::kSize + kDataSize;
    static constexpr uint16_t kVendorId = 0x4541;  // "AE"

    ExtraChunkHeader chunk{kId, kDataSize};
    uint16_t vendor_version = 0;
    uint16_t vendor_id = kVendorId;
    uint8_t strength = 0;
    uint16_t actual_method = 0;

    void EncodeTo(uint8_t* out) const;
    void DecodeFrom(const uint8_t* in);
};

// Zip64 end of central directory record, right after the central directory.
//   OFFSET SIZE DESCRIPTION
//        0    4 signature 0x06064b50
//        4    8 size of the rest of the record (44)
//       12    2 version made by
//       14    2 version needed to extract
//       16    4 number of this disk
//       20    4 disk where the central directory starts
//       24    8 entries on this disk
//       32    8 total entries
//       40    8 central directory size
//       48    8 central directory offset
struct Zip64EndRecord {
    static constexpr uint32_t kSignature = kZip64EndOfCentralDirSignature;
    static constexpr size_t kSize = 56;

    uint64_t record_size = kSize - 12;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint32_t disk_number = 0;
    uint32_t central_dir_disk = 0;
    uint64_t entries_on_disk = 0;
    uint64_t total_entries = 0;
    uint64_t central_dir_size = 0;
    uint64_t central_dir_offset = 0;

    void EncodeTo(uint8_t* out) const;
    bool DecodeFrom(const uint8_t* in);
};

// Zip64 end of central directory locator, right after the Zip64 end record.
//   OFFSET SIZE DESCRIPTION
//        0    4 signature 0x07064b50
//        4    4 disk with the Zip64 end record
//        8    8 Zip64 end record offset
//       16    4 total number of disks
struct Zip64Locator {
    static constexpr uint32_t kSignature = 0x07064b50;
    static constexpr size_t kSize = 20;

    uint32_t zip64_record_disk = 0;
    uint64_t zip64_record_offset = 0;
    uint32_t total_disks = 1;

    void EncodeTo(uint8_t* out) const;
    bool DecodeFrom(const uint8_t* in);
};

// End of central directory record, last but for the comment.
//   OFFSET SIZE DESCRIPTION
//        0    4 signature 0x06054b50
//        4    2 number of this disk
//        6    2 disk where the central directory starts
//        8    2 entries on this disk (0xFFFF: in the Zip64 end record)
//       10    2 total entries (0xFFFF: in the Zip64 end record)
//       12    4 central directory size (0xFFFFFFFF: in the Zip64 end record)
//       16    4 central directory offset (0xFFFFFFFF: in the Zip64 end record)
//       20    2 comment length, the comment follows
struct EndRecord {
    static constexpr uint32_t kSignature = kEndOfCentralDirSignature;
    static constexpr size_t kSize = 22;

    uint16_t disk_number = 0;
    uint16_t central_dir_disk = 0;
    uint16_t entries_on_disk = 0;
    uint16_t total_entries = 0;
    uint32_t central_dir_size = 0;
    uint32_t central_dir_offset = 0;
    uint16_t comment_length = 0;

    void EncodeTo(uint8_t* out) const;
    bool DecodeFrom(const uint8_t* in);
};

// The largest end record search: the record and a comment of 65535 bytes.
constexpr size_t kEndRecordSearchSize = EndRecord::kSize + 0xFFFF;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodAes = 99;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagPatchedData = 0x0020;
constexpr uint16_t kFlagStrongEncryption = 0x0040;

// WinZip AES: the verifier follows the salt, the authentication code the encrypted data.
constexpr size_t kAesVerifierLength = 2;
constexpr size_t kAesCodeLength = 10;

constexpr uint16_t kVersion = 20;
constexpr uint32_t kSizeInZip64 = 0xFFFFFFFF;
constexpr uint16_t kCountInZip64 = 0xFFFF;

constexpr char kTruncatedStreamMessage[] = "incomplete or truncated stream";

// Sizes beyond what a signed size can tell are reported as its maximum.
inline int64_t SizeForCaller(uint64_t size) {
    return size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
}

}  // namespace PkZip
