/*
 * Checks BackupNative and RestoreNative entirely in memory. Record builds the byte stream a driver
 * would deliver, and the Memory classes take the place of the driver's streams and the archive's
 * entries. A backup splits such a stream into an attributes string and a data string; feeding both
 * to a MemoryRecoveryPoint lets a test compare the restored stream with the input. The flags set
 * by Flush show whether an operation got to its end.
 */
#include "quarantine/core/backup_native.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"
#include "core_test_support.h"

namespace {

using namespace Quarantine::Core;
using CoreTest::ThrownText;

// Header layout: kind at offset 0, content size at 8, name size at 16, with bytes 4 to 7 left
// zero; name and content follow. Record(3, "x", "y") is thus 20 + 1 + 1 = 22 bytes. A contentSize
// other than UINT64_MAX goes into the header in place of the real length, which lets a test build
// a header that lies.
std::string Record(uint32_t kind, const std::string& name, const std::string& content,
                   uint64_t contentSize = UINT64_MAX) {
    std::string header(BACKUP_RECORD_HEADER_SIZE, '\0');
    const uint64_t size = contentSize == UINT64_MAX ? content.size() : contentSize;
    const auto nameSize = static_cast<uint32_t>(name.size());
    std::memcpy(&header[0], &kind, 4);
    std::memcpy(&header[8], &size, 8);
    std::memcpy(&header[16], &nameSize, 4);
    return header + name + content;
}

// A data header without its content, the form in which the attributes entry keeps the data
// record's place.
std::string DataHeader(uint64_t size) { return Record(BACKUP_RECORD_KIND_DATA, "", "", size); }

// Reports a short read by returning false with the count in read: asking for 20 bytes when 1 is
// left gives read = 1 and false.
class MemoryReader : public Common::SizedStream {
public:
    explicit MemoryReader(std::string bytes) : bytes_(std::move(bytes)) {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        read = std::min(size, bytes_.size() - at_);
        std::memcpy(buffer, bytes_.data() + at_, read);
        at_ += read;
        return read == size;
    }
    int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
    // Stopping at the end keeps at_ within the size, so the subtraction in ReadEx cannot wrap.
    void Skip(uint64_t count) { at_ = std::min<size_t>(bytes_.size(), at_ + count); }

private:
    std::string bytes_;
    size_t at_ = 0;
};

// The driver's side of a backup, for record streams the real driver never produces.
class MemoryBackupStream : public VirtFS::VfsBackupStream {
public:
    explicit MemoryBackupStream(std::string records) : reader_(std::move(records)), path_("/x") {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        return reader_.ReadEx(buffer, size, read);
    }
    void SeekRel(uint64_t count) override { reader_.Skip(count); }
    const VirtFS::VfsFilePath& GetPath() const override { return path_; }
    VirtFS::VfsNativeExe IsNativeExecutable() const override { return VirtFS::VfsNativeExe::No; }
    VirtFS::VfsFileIdentity GetFileIdentity() const override { return {}; }

private:
    MemoryReader reader_;
    VirtFS::VfsFilePath path_;
};

// Writes through references into the destination's members, so the results remain after the code
// under test has destroyed the writer.
class MemoryWriter : public Common::WriteStream {
public:
    MemoryWriter(std::string& out, bool& flushed) : out_(out), flushed_(flushed) {}
    void Write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }
    void Flush() override { flushed_ = true; }

private:
    std::string& out_;
    bool& flushed_;
};

class MemoryDestination : public BackupDestination {
public:
    // The default of -1 has the data copied; 0 drops the data record, and a positive value
    // replaces the size in its header.
    explicit MemoryDestination(int64_t predefined = -1) : predefined_(predefined) {}
    std::unique_ptr<Common::WriteStream> CreateAttributesStream() override {
        return std::make_unique<MemoryWriter>(attributes, attributesFlushed);
    }
    std::unique_ptr<Common::WriteStream> CreateDataStream() override {
        // The count tells an empty data entry from one that was never created, which the data
        // string alone cannot.
        ++dataStreams;
        data.clear();
        return std::make_unique<MemoryWriter>(data, dataFlushed);
    }
    int64_t GetPredefinedDataStreamSize() override { return predefined_; }

    std::string attributes, data;
    bool attributesFlushed = false, dataFlushed = false;
    int dataStreams = 0;

private:
    int64_t predefined_;
};

// Each open returns a new reader that starts at the first byte.
class MemoryRecoveryPoint : public RecoveryPoint {
public:
    MemoryRecoveryPoint(std::string attributes, std::string data)
        : attributes_(std::move(attributes)), data_(std::move(data)) {}
    std::unique_ptr<Common::SizedStream> OpenAttributesStream() override {
        return std::make_unique<MemoryReader>(attributes_);
    }
    std::unique_ptr<Common::SizedStream> OpenDataStream() override {
        return std::make_unique<MemoryReader>(data_);
    }

private:
    std::string attributes_, data_;
};

// Collects the rebuilt record stream in the same form that Record produces.
class MemoryRestoreStream : public VirtFS::VfsRestoreStream {
public:
    MemoryRestoreStream() : path_("/x") {}
    void Write(const void* data, size_t size) override {
        written.append(static_cast<const char*>(data), size);
    }
    void Flush() override { flushed = true; }
    const VirtFS::VfsFilePath& GetPath() const override { return path_; }

    std::string written;
    bool flushed = false;

private:
    VirtFS::VfsFilePath path_;
};

void Backup(const std::string& records, MemoryDestination& destination) {
    MemoryBackupStream stream(records);
    NullProgressReport progress;
    NullSecurityContext security;
    BackupNative(stream, destination, progress, security);
}

TEST(BackupNativeTest, DataGoesToItsEntryAndTheRestBackUnchanged) {
    const std::string first = Record(7, "stream", "attrs");
    const std::string data = Record(BACKUP_RECORD_KIND_DATA, "", "hello world");
    // The explicit length is needed because the content starts with a NUL, which would otherwise
    // end the literal at once.
    const std::string last = Record(3, "user.x", std::string("\0v", 2));
    MemoryDestination destination;
    Backup(first + data + last, destination);
    EXPECT_EQ(destination.data, "hello world");
    // The data header stays between its neighbours with the size 11 of "hello world"; that is how
    // the restore knows where to put the content back.
    EXPECT_EQ(destination.attributes, first + DataHeader(11) + last);
    EXPECT_TRUE(destination.dataFlushed);
    EXPECT_TRUE(destination.attributesFlushed);

    MemoryRecoveryPoint point(destination.attributes, destination.data);
    MemoryRestoreStream restore;
    NullProgressReport progress;
    RestoreNative(point, restore, progress);
    EXPECT_EQ(restore.written, first + data + last);
    EXPECT_TRUE(restore.flushed);
}

TEST(BackupNativeTest, RestoreWithoutExtendedAttributesLeavesOutOnlyTheirRecords) {
    const std::string inode = Record(2, "", std::string(40, '\x01'));
    const std::string data = Record(BACKUP_RECORD_KIND_DATA, "", "hello world");
    // One attribute record is longer than 64 KiB and comes before the data, the other is empty and
    // comes last, so leaving records out is tried at both extremes and on both sides of the data.
    const std::string first = Record(BACKUP_RECORD_KIND_XATTR, "user.a", std::string(70000, 'v'));
    const std::string second = Record(BACKUP_RECORD_KIND_XATTR, "user.b", "");
    MemoryDestination destination;
    Backup(inode + first + data + second, destination);

    MemoryRecoveryPoint point(destination.attributes, destination.data);
    MemoryRestoreStream restore;
    NullProgressReport progress;
    RestoreNative(point, restore, progress, RestoreRecords{false});
    // The inode record also comes from the attributes entry, so its presence shows that the filter
    // goes by kind and not by entry.
    EXPECT_EQ(restore.written, inode + data);
    EXPECT_TRUE(restore.flushed);
}

TEST(BackupNativeTest, StreamWithoutDataRecordStillHasAnEmptyDataEntry) {
    MemoryDestination destination;
    Backup(Record(7, "n", "c"), destination);
    // An empty data string would also result if no stream had been made; the count is what proves
    // the entry exists.
    EXPECT_EQ(destination.dataStreams, 1);
    EXPECT_TRUE(destination.dataFlushed);
    EXPECT_EQ(destination.data, "");
}

TEST(BackupNativeTest, MalformedRecordStreamsAreRefused) {
    const std::string data = Record(BACKUP_RECORD_KIND_DATA, "", "0123456789");
    // The cuts are counted from the 20-byte header: dropping 4 bytes from the 30-byte data record
    // leaves 6 of its 10 content bytes, and 24 bytes of the named record leave 4 of the 9 name
    // bytes. UINT64_MAX - 1 is used because UINT64_MAX itself would make Record fill in the true
    // size.
    const struct {
        const char* name;
        std::string records;
        const char* message;
    } cases[] = {
        {"second data record", data + data, "more than one data record"},
        {"content cut short", data.substr(0, data.size() - 4),
         "Failed to copy data: end of source file has been reached unexpectedly"},
        {"name cut short", Record(3, "user.name", "v").substr(0, 24),
         "Failed to copy data: end of source file has been reached unexpectedly"},
        {"one header byte", data + "\x03", "Record stream ends inside a record header (1 of 20 bytes)"},
        {"nineteen header bytes", data + Record(3, "", "").substr(0, 19),
         "Record stream ends inside a record header (19 of 20 bytes)"},
        {"absurd attribute size", Record(3, "user.x", "", uint64_t{1} << 40), "too large"},
        {"size beyond a signed size", Record(3, "", "", UINT64_MAX - 1), "record size"},
        {"data record with a name", Record(BACKUP_RECORD_KIND_DATA, "n", "x"), "data record with a name"},
    };
    for (const auto& c : cases) {
        MemoryDestination destination;
        const std::string error = ThrownText([&] { Backup(c.records, destination); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // Holds even where a valid data record came before the bad one: a refused stream must
        // leave nothing in the attributes entry.
        EXPECT_TRUE(destination.attributes.empty()) << c.name;
    }
}

TEST(BackupNativeTest, PredefinedDataSizeKeepsOrDropsTheDataRecord) {
    const std::string first = Record(7, "s", "a");
    const std::string records = first + Record(BACKUP_RECORD_KIND_DATA, "", "ignored") + Record(3, "x", "y");
    // The header must carry 1234 instead of the real 7 bytes of "ignored", with no data stream
    // opened. Finding the last record intact shows that exactly those 7 bytes were passed over.
    MemoryDestination sized(1234);
    Backup(records, sized);
    EXPECT_EQ(sized.dataStreams, 0);
    EXPECT_EQ(sized.attributes, first + DataHeader(1234) + Record(3, "x", "y"));

    // With size 0 the header disappears too, and the records around it close up.
    MemoryDestination dropped(0);
    Backup(records, dropped);
    EXPECT_EQ(dropped.dataStreams, 0);
    EXPECT_EQ(dropped.attributes, first + Record(3, "x", "y"));
}

TEST(BackupNativeTest, RestoreRefusesDataThatDoesNotFitItsRecord) {
    NullProgressReport progress;
    // Four bytes of data meet a record of 3, leaving one over, and a record of 5, leaving one
    // missing; the last case keeps 12 of the header's 20 bytes.
    const struct {
        const char* name;
        std::string attributes;
        std::string data;
        const char* message;
    } cases[] = {
        {"data longer than its record", DataHeader(3), "abcd", "holds more than the 3 bytes"},
        {"data shorter than its record", DataHeader(5), "abcd", "end of source file has been reached"},
        {"attributes cut inside a header", DataHeader(4).substr(0, 12), "abcd",
         "ends inside a record header"},
    };
    for (const auto& c : cases) {
        MemoryRecoveryPoint point(c.attributes, c.data);
        MemoryRestoreStream restore;
        const std::string error = ThrownText([&] { RestoreNative(point, restore, progress); });
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // The flush must not follow a refusal; what had been written by then is left unchecked.
        EXPECT_FALSE(restore.flushed) << c.name;
    }
}

}  // namespace
