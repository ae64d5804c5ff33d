/*
 * Splits a backup record stream into two stored streams and merges them back on restore. Backup
 * reads header after header, collects the non-data records and the data record's header in memory,
 * and sends the data content straight to the destination. The collected records are written out
 * only after the data stream has been closed. Restore walks the stored records in their original
 * order and takes content from the data stream when it meets the data record's header. Both
 * directions depend on each name and content being consumed to its last byte, because the next
 * header is expected right behind it.
 */
#include "quarantine/core/backup_native.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os_file.h"
#include "common/shutil.h"
#include "common/string_utils.h"
#include "impersonated_backup_stream.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/progress_decorator.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::Core {
namespace {

constexpr size_t kCopyBufferSize = 0x10000;
// Attribute records are held in memory until the data is stored; their sizes come from the
// driver, so anything beyond what a file's metadata can plausibly take is refused.
constexpr uint64_t kMaxRecordNameSize = 4096;
// 64 MiB, or 67,108,864 bytes. Backup applies it to the running total of attribute records,
// headers and names included; restore applies it to each attribute's value.
constexpr uint64_t kMaxAttributeBytes = 64u << 20;

// The header fields this code acts on. The attributes at bytes 4 to 7 are not decoded; they
// survive because the raw 20 bytes are what gets passed on.
struct RecordHeader {
    uint32_t kind;
    uint64_t contentSize;
    uint32_t nameSize;
};

// Copies field by field, since the record is packed into 20 bytes while the struct may be padded,
// and the byte buffer promises no alignment.
RecordHeader DecodeHeader(const uint8_t* header) {
    RecordHeader decoded;
    std::memcpy(&decoded.kind, header, 4);
    std::memcpy(&decoded.contentSize, header + 8, 8);
    std::memcpy(&decoded.nameSize, header + 16, 4);
    return decoded;
}

void ReplaceContentSize(uint8_t* header, uint64_t contentSize) { std::memcpy(header + 8, &contentSize, 8); }

Common::Error MalformedStream(const std::string& what) {
    return SetStatusCode(StatusCode::ErrorDriverIO,
                         COMMON_LOGIC_ERROR("Malformed backup record stream: " + what));
}

// False at the end of the stream; a stream that ends inside a header is cut short.
bool ReadRecordHeader(Common::ReadStream& stream, uint8_t (&header)[BACKUP_RECORD_HEADER_SIZE]) {
    // A read may deliver less than asked, and may deliver the last bytes together with the end
    // signal. So a header completed by the final read still counts, and the next call reports the
    // end. With 12 bytes left, the result is the error "12 of 20".
    size_t filled = 0;
    while (filled < sizeof(header)) {
        size_t read = 0;
        const bool more = stream.ReadEx(header + filled, sizeof(header) - filled, read);
        filled += read;
        if (!more && filled < sizeof(header)) {
            if (filled == 0) {
                return false;
            }
            throw COMMON_LOGIC_ERROR(Common::FormatString(
                "Record stream ends inside a record header (%zu of %zu bytes)", filled, sizeof(header)));
        }
    }
    return true;
}

// Sizes are unsigned in the record but signed for the copy calls, so a value above the signed
// maximum would turn negative there.
int64_t CheckedSize(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw MalformedStream(
            Common::FormatString("record size %llu", static_cast<unsigned long long>(size)));
    }
    return static_cast<int64_t>(size);
}

// Exactly `size` bytes of the stream; a stream that ends before is cut short.
std::string ReadExactly(Common::ReadStream& stream, uint64_t size) {
    // The whole size is allocated before anything is read, so the caller must have bounded it.
    // Size 0 gives an empty string without touching the stream.
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        size_t read = 0;
        const bool more = stream.ReadEx(bytes.data() + filled, bytes.size() - filled, read);
        filled += read;
        if (!more && filled < bytes.size()) {
            throw COMMON_LOGIC_ERROR(
                "Failed to copy data: end of source file has been reached unexpectedly");
        }
    }
    return bytes;
}

struct AttributeRecord {
    std::string name;
    std::string value;
};

AttributeRecord ReadAttributeRecord(const RecordHeader& record, Common::ReadStream& attributes) {
    // Must precede the reads below, which allocate whatever size the record states.
    if (record.nameSize > kMaxRecordNameSize || record.contentSize > kMaxAttributeBytes) {
        throw MalformedStream(Common::FormatString(
            "extended attribute record too large (name %u bytes, content %llu bytes)", record.nameSize,
            static_cast<unsigned long long>(record.contentSize)));
    }
    AttributeRecord attribute;
    attribute.name = ReadExactly(attributes, record.nameSize);
    attribute.value = ReadExactly(attributes, record.contentSize);
    return attribute;
}

// Written whole, so that the restore stream's refusal of it can name the attribute.
void RestoreAttributeRecord(const uint8_t (&header)[BACKUP_RECORD_HEADER_SIZE], const AttributeRecord& attribute,
                            VirtFS::VfsRestoreStream& restore) {
    try {
        restore.Write(header, sizeof(header));
        restore.Write(attribute.name.data(), attribute.name.size());
        restore.Write(attribute.value.data(), attribute.value.size());
    } catch (Common::Error& error) {
        // The name is escaped because it can hold arbitrary bytes. The error is caught by
        // reference and rethrown with a bare throw, so the added sub-error travels with the
        // original.
        error.AddSubError(COMMON_LOGIC_ERROR(Common::FormatString(
            "extended attribute '%s' (%zu bytes) not restored; restore without extended attributes to "
            "leave them out",
            EscapeNameBytes(attribute.name).c_str(), attribute.value.size())));
        throw;
    }
}

}  // namespace

void BackupNative(VirtFS::VfsBackupStream& stream, BackupDestination& destination, ProgressReport& progress,
                  SecurityContext& security) {
    ImpersonatedBackupStream source(stream, security);
    std::vector<uint8_t> buffer(kCopyBufferSize);
    // Buffered because attribute records can surround the data record, while the attributes stream
    // is opened only once the data is finished.
    Common::FileStream attributes = Common::FileStream::CreateFileInMemory();
    const int64_t predefinedDataSize = destination.GetPredefinedDataStreamSize();
    std::unique_ptr<Common::WriteStream> data;
    bool sawData = false;
    uint64_t attributeBytes = 0;

    uint8_t header[BACKUP_RECORD_HEADER_SIZE];
    while (ReadRecordHeader(source, header)) {
        const RecordHeader record = DecodeHeader(header);
        const int64_t contentSize = CheckedSize(record.contentSize);
        if (record.kind != BACKUP_RECORD_KIND_DATA) {
            // A record with a 12-byte name and 100 bytes of content adds 20 + 12 + 100 = 132.
            // CheckedSize has already limited the content size, so the total cannot wrap around
            // and slip under the limit.
            attributeBytes += sizeof(header) + record.nameSize + record.contentSize;
            if (record.nameSize > kMaxRecordNameSize || record.contentSize > kMaxAttributeBytes ||
                attributeBytes > kMaxAttributeBytes) {
                throw MalformedStream(Common::FormatString(
                    "attribute record of kind %u too large (name %u bytes, content %llu bytes)", record.kind,
                    record.nameSize, static_cast<unsigned long long>(record.contentSize)));
            }
            attributes.Write(header, sizeof(header));
            Common::CopyFixedSizeData(record.nameSize, source, attributes, buffer.data(), buffer.size());
            Common::CopyFixedSizeData(contentSize, source, attributes, buffer.data(), buffer.size());
            continue;
        }
        // A second data record would leave "attributes" with two data headers for one "data".
        if (sawData) {
            throw MalformedStream("more than one data record");
        }
        // Only the header would be kept, so a name here would be taken for the first bytes of the
        // content.
        if (record.nameSize != 0) {
            throw MalformedStream("data record with a name");
        }
        // A separate flag is needed because `data` stays null when the content is stored
        // elsewhere.
        sawData = true;
        if (predefinedDataSize >= 0) {
            // The data is stored already: keep the record with that size, or drop it for none.
            if (predefinedDataSize > 0) {
                // With a predefined size of 500 and a record of 300, the kept header says 500,
                // while the skip below still uses the decoded 300 to reach the next record.
                ReplaceContentSize(header, static_cast<uint64_t>(predefinedDataSize));
                attributes.Write(header, sizeof(header));
            }
            source.SeekRel(record.contentSize);
            continue;
        }
        attributes.Write(header, sizeof(header));
        data = destination.CreateDataStream();
        ProgressDecorator counted(*data, progress, record.contentSize);
        Common::CopyFixedSizeData(contentSize, source, counted, buffer.data(), buffer.size());
    }

    if (predefinedDataSize < 0) {
        // An archive always has its "data" entry, empty when the stream had no data record.
        if (!data) {
            data = destination.CreateDataStream();
        }
        // Flushed and closed before the attributes stream is created, so the two are never open
        // together.
        data->Flush();
        data.reset();
    }

    // Writing left the position at the end; without this the copy would find nothing.
    attributes.Rewind();
    std::unique_ptr<Common::WriteStream> out = destination.CreateAttributesStream();
    Common::CopyFileObjectUsingGivenBuffer(attributes, *out, buffer.data(), buffer.size());
    out->Flush();
}

void RestoreNative(RecoveryPoint& point, VirtFS::VfsRestoreStream& restore, ProgressReport& progress,
                   const RestoreRecords& records) {
    std::unique_ptr<Common::SizedStream> attributes = point.OpenAttributesStream();
    std::vector<uint8_t> buffer(kCopyBufferSize);
    uint8_t header[BACKUP_RECORD_HEADER_SIZE];
    while (ReadRecordHeader(*attributes, header)) {
        const RecordHeader record = DecodeHeader(header);
        const int64_t contentSize = CheckedSize(record.contentSize);
        if (record.kind == BACKUP_RECORD_KIND_XATTR) {
            // Read even when attributes are not wanted, so that the stream stands at the next
            // header.
            const AttributeRecord attribute = ReadAttributeRecord(record, *attributes);
            if (records.extendedAttributes) {
                RestoreAttributeRecord(header, attribute, restore);
            }
            continue;
        }
        restore.Write(header, sizeof(header));
        Common::CopyFixedSizeData(record.nameSize, *attributes, restore, buffer.data(), buffer.size());
        // Content of other kinds follows its name in the attributes stream; only the data record's
        // content lives in the other stream.
        if (record.kind != BACKUP_RECORD_KIND_DATA) {
            Common::CopyFixedSizeData(contentSize, *attributes, restore, buffer.data(), buffer.size());
            continue;
        }
        std::unique_ptr<Common::SizedStream> data = point.OpenDataStream();
        ProgressDecorator counted(restore, progress, static_cast<uint64_t>(data->GetSize()));
        Common::CopyFixedSizeData(contentSize, *data, counted, buffer.data(), buffer.size());
        // Read on to the entry's end: its checksum and authentication code are verified there,
        // before the restored file may appear.
        size_t extra = 0;
        // If the record announces 10 bytes and the entry holds 11, the copy stops at 10 and this
        // read gets the extra byte.
        if (data->ReadEx(buffer.data(), 1, extra) || extra != 0) {
            throw COMMON_LOGIC_ERROR(Common::FormatString(
                "Archive entry \"data\" holds more than the %lld bytes its record announces",
                static_cast<long long>(contentSize)));
        }
    }
    // Reached only when every record went through; an error on the way leaves the restore stream
    // unflushed.
    restore.Flush();
}

}  // namespace Quarantine::Core
