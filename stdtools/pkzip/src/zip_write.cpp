/*
 * Writes a zip archive entry by entry into one seekable file. An entry first puts down a
 * zero-filled placeholder for its local header, then sends its data through a chain of streams
 * that checksums, optionally compresses and encrypts, and counts what reaches the file. Flushing
 * the entry writes the real header over the placeholder and hands its record to the archive, which
 * turns the records into the central directory when it is finalized. Entry writers refer to the
 * archive object and share its file, so they must not outlive it and only one may be open at a
 * time.
 */
#include "pkzip/zip_write.h"

#include <algorithm>
#include <vector>

#include "common/error.h"
#include "common/os_file.h"
#include "common/os_time.h"
#include "common/shutil.h"
#include "common/string_utils.h"
#include "dos_time.h"
#include "pkzip/crc32_streams.h"
#include "pkzip/deflate_streams.h"
#include "pkzip/zip_stat.h"
#include "pkzip/pipelined_stream.h"
#include "zip_format.h"

namespace PkZip {

namespace {

// The upper 16 bits hold the Unix mode: octal 040775 is 0x41FD, and octal 0600 is 0x0180.
constexpr uint32_t kDirectoryAttributes = 0x41FD0010;  // Unix 040775 and the MS-DOS directory bit
constexpr uint32_t kFileAttributes = 0x01800000;       // Unix 0600
// The headers store the name length in 16 bits.
constexpr size_t kMaxNameLength = 0xFFFF;

// What the central directory will say of one completed entry.
struct CentralRecord {
    std::string name;
    bool is_directory = false;
    // Absolute file offset.
    uint64_t local_header_offset = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    ZipEntryStatistics statistics;
    DosDateTime dos;
    // AES strength, 0 for none.
    uint8_t aes_strength = 0;
};

// Must depend only on what is known before any data is written, because it sizes both the
// placeholder and the final local header, and the two have to be equally long.
size_t ExtraLength(const CentralRecord& record) {
    return Zip64Extra::kSize + (record.aes_strength != 0 ? AesExtra::kSize : 0);
}

// Appends the record's header, the name, the Zip64 extra field and, for an AES entry, the
// AES extra field.
template <typename Header>
void AppendHeader(std::vector<uint8_t>& out, const Header& header, const CentralRecord& record,
                  uint64_t relative_offset, uint16_t archive_method) {
    const size_t at = out.size();
    out.resize(at + Header::kSize + record.name.size() + ExtraLength(record));
    // Taken after the resize, which may move the buffer.
    uint8_t* p = out.data() + at;
    header.EncodeTo(p);
    p = std::copy(record.name.begin(), record.name.end(), p + Header::kSize);
    Zip64Extra zip64;
    zip64.uncompressed_size = record.statistics.uncompressed_size;
    zip64.compressed_size = record.statistics.compressed_size;
    zip64.local_header_offset = relative_offset;
    zip64.EncodeTo(p);
    if (record.aes_strength != 0) {
        AesExtra aes;
        aes.vendor_version = 2;  // AE-2
        aes.strength = record.aes_strength;
        // The header's own method field says AES for such an entry, so the compression method is
        // kept here for the reader to find.
        aes.actual_method = archive_method;
        aes.EncodeTo(p + Zip64Extra::kSize);
    }
}

// The fields the local and the central header share.
template <typename Header>
Header HeaderOf(const CentralRecord& record) {
    Header header;
    header.version_needed = kVersion;
    header.flags = record.flags;
    header.method = record.method;
    header.dos_time = record.dos.time;
    header.dos_date = record.dos.date;
    header.crc32 = record.statistics.crc32;
    // Both 32-bit size fields hold a marker, and the true sizes go into the Zip64 extra field
    // however small they are. That keeps the header's length independent of the amount of data,
    // which is unknown when the placeholder is written.
    header.compressed_size = kSizeInZip64;
    header.uncompressed_size = kSizeInZip64;
    // The cast loses nothing, since the entry's constructor rejects names longer than
    // kMaxNameLength.
    header.name_length = static_cast<uint16_t>(record.name.size());
    header.extra_length = static_cast<uint16_t>(ExtraLength(record));
    return header;
}

// The local header with the final sizes and CRC-32, written over the placeholder.
std::vector<uint8_t> BuildLocalHeader(const CentralRecord& record, uint64_t relative_offset,
                                      uint16_t archive_method) {
    std::vector<uint8_t> out;
    AppendHeader(out, HeaderOf<LocalHeader>(record), record, relative_offset, archive_method);
    return out;
}

void AppendCentralHeader(std::vector<uint8_t>& out, const CentralRecord& record, uint64_t relative_offset,
                         uint16_t archive_method) {
    CentralHeader header = HeaderOf<CentralHeader>(record);
    header.version_made_by = kVersion;
    header.external_attributes = record.is_directory ? kDirectoryAttributes : kFileAttributes;
    header.local_header_offset = kSizeInZip64;
    AppendHeader(out, header, record, relative_offset, archive_method);
}

// Appends the encoded `record`.
template <typename Record>
void AppendRecord(std::vector<uint8_t>& out, const Record& record) {
    const size_t at = out.size();
    out.resize(at + Record::kSize);
    record.EncodeTo(out.data() + at);
}

// Counts what reaches the archive file.
class WriteStreamWrapper : public Common::WriteStream {
public:
    WriteStreamWrapper(Common::FileStream& file, ZipEntryStatistics& statistics)
        : file_(file), statistics_(statistics) {}

    // Being the last stage before the file, this counts bytes after compression and encryption,
    // including what the encryption adds. A write that throws is not counted.
    void Write(const void* data, size_t size) override {
        file_.Write(data, size);
        statistics_.compressed_size += size;
    }
    // The bytes are written through; the archive goes to the disk once, when it is finalized,
    // not at every entry: a file without its end record is garbage anyway.
    void Flush() override {}

private:
    Common::FileStream& file_;
    ZipEntryStatistics& statistics_;
};

class ZipFileW;

// One entry being written: the constructor claims the archive, Flush completes the entry and the
// destructor gives up the claim. An entry destroyed without Flush is dropped, because no record is
// added and the archive's write position has not moved, so whatever is written next goes over its
// bytes.
class ZipWriteEntryDecorator : public Common::WriteStream {
public:
    ZipWriteEntryDecorator(ZipFileW& owner, const std::string& name, const ZipEntryAttributes& attributes);
    ~ZipWriteEntryDecorator() override;

    void Write(const void* data, size_t size) override {
        // The local header already holds the final sizes after Flush, so later data is ignored
        // instead of being appended.
        if (!flushed_) {
            head_->Write(data, size);
        }
    }
    void Flush() override;

private:
    ZipFileW& owner_;
    CentralRecord record_;
    // Declared after record_ so that it is destroyed first: the streams in the chain hold
    // references to record_.statistics.
    std::unique_ptr<Common::WriteStream> head_;
    bool flushed_ = false;
};

// Owns the file and the records of completed entries. write_position_ is the end of the last
// completed entry, and whatever lies behind it may be overwritten or cut off.
class ZipFileW : public ZipWriter {
public:
    ZipFileW(const std::string& path, const ZipOptions& options, std::unique_ptr<ZipEncryptor> encryptor)
        : mode_(options.compression),
          deflate_level_(options.deflate_level),
          buffer_size_(options.buffer_size > 0 ? options.buffer_size : 1),
          encryptor_(std::move(encryptor)),
          file_(Common::FileStream::OpenFileIO(path, false)) {
        ZipStatInfo existing;
        if (ZipStat(file_, existing)) {
            // Bytes in front of an old archive (a stub) and its comment survive.
            archive_start_ = existing.archive_start;
            comment_ = existing.comment;
        }
        // Cuts off the old entries along with their directory. When ZipStat found no archive,
        // archive_start_ is still 0 and the file becomes empty.
        file_.Truncate(archive_start_);
        write_position_ = archive_start_;
    }

    void Write(Common::ReadStream& reader, const std::string& name,
               const ZipEntryAttributes& attributes) override {
        ZipWriteEntryDecorator entry(*this, name, attributes);
        Common::CopyFileObject(reader, entry, buffer_size_);
        // Without this call the destructor would drop the entry, which is what happens when the
        // copying throws.
        entry.Flush();
    }

    std::unique_ptr<Common::WriteStream> OpenForWrite(const std::string& name,
                                                      const ZipEntryAttributes& attributes) override {
        return std::make_unique<ZipWriteEntryDecorator>(*this, name, attributes);
    }

    void SetComment(const void* data, size_t length) override {
        // The end record has 16 bits for this length, and Finalize relies on the check when it
        // casts.
        if (length > 0xFFFF) {
            throw COMMON_LOGIC_ERROR("zip archive comment longer than 65535 bytes");
        }
        comment_ = Common::SizedBuffer(length, data);
    }

    void Finalize() override {
        CheckWritable();
        // Set before anything is written, so after a failed attempt neither a second Finalize nor
        // a new entry gets past CheckWritable.
        finalized_ = true;
        std::vector<uint8_t> out;
        for (const CentralRecord& record : records_) {
            AppendCentralHeader(out, record, Relative(record.local_header_offset), mode_);
        }
        // Has to be taken here, while the buffer holds nothing but central headers; the end
        // records are appended to the same buffer.
        const uint64_t directory_size = out.size();
        const uint64_t directory_end = static_cast<uint64_t>(write_position_) + directory_size;

        Zip64EndRecord zip64;
        zip64.version_made_by = kVersion;
        zip64.version_needed = kVersion;
        zip64.entries_on_disk = records_.size();
        zip64.total_entries = records_.size();
        zip64.central_dir_size = directory_size;
        // With an archive start of 100, a write position of 600 and a directory of 60 bytes, the
        // stored directory offset is 500 and the locator below gets 560.
        zip64.central_dir_offset = Relative(static_cast<uint64_t>(write_position_));
        AppendRecord(out, zip64);

        Zip64Locator locator;
        locator.zip64_record_offset = Relative(directory_end);
        AppendRecord(out, locator);

        EndRecord end;
        // These markers send the reader to the Zip64 record, which is written for every archive,
        // even a small or empty one.
        end.entries_on_disk = kCountInZip64;
        end.total_entries = kCountInZip64;
        end.central_dir_size = kSizeInZip64;
        end.central_dir_offset = kSizeInZip64;
        end.comment_length = static_cast<uint16_t>(comment_.size());
        AppendRecord(out, end);
        out.insert(out.end(), comment_.get(), comment_.get() + comment_.size());

        // The file position cannot be relied on: a completed entry leaves it behind its rewritten
        // local header, and a dropped one leaves it somewhere in its own data.
        file_.Seek(write_position_);
        file_.Write(out.data(), out.size());
        // Nothing of a dropped entry may remain behind the end record, and the archive must be
        // on the disk before anyone relies on it.
        file_.Truncate(write_position_ + static_cast<int64_t>(out.size()));
        file_.Flush();
        // The original's deletion relies on this file: its close must not fail unseen.
        file_.Close();
    }

    // For the entry writer.
    int64_t BeginEntry(const std::string& name) {
        CheckWritable();
        if (entry_open_) {
            throw COMMON_LOGIC_ERROR(
                Common::FormatString("Can't open zip entry '%s' while another one is open", name.c_str()));
        }
        entry_open_ = true;
        return write_position_;
    }
    void EndEntry() { entry_open_ = false; }
    void CompleteEntry(CentralRecord record) {
        // Reads the current position, which is the end of the entry's data once its chain is
        // flushed. This must come before the seek back to the header.
        write_position_ = file_.SeekRel(0);
        const std::vector<uint8_t> header =
            BuildLocalHeader(record, Relative(record.local_header_offset), mode_);
        file_.Seek(static_cast<int64_t>(record.local_header_offset));
        file_.Write(header.data(), header.size());
        // Added only when the header is in place, so an entry whose header could not be written
        // stays out of the directory.
        records_.push_back(std::move(record));
    }
    ZipCompressionMode Mode() const { return mode_; }
    ZipDeflateLevel DeflateLevel() const { return deflate_level_; }
    size_t BufferSize() const { return buffer_size_; }
    ZipEncryptor* Encryptor() const { return encryptor_.get(); }
    Common::FileStream& File() { return file_; }

private:
    // Offsets stored in the archive count from archive_start_, not from the start of the file:
    // behind a stub of 100 bytes, the first local header at 100 is stored as 0. ZipStat depends on
    // this to find the start again.
    uint64_t Relative(uint64_t absolute) const { return absolute - static_cast<uint64_t>(archive_start_); }

    void CheckWritable() const {
        if (finalized_) {
            throw COMMON_LOGIC_ERROR("zip archive is already finalized");
        }
    }

    ZipCompressionMode mode_;
    ZipDeflateLevel deflate_level_;
    size_t buffer_size_;
    std::unique_ptr<ZipEncryptor> encryptor_;
    Common::FileStream file_;
    int64_t archive_start_ = 0;
    int64_t write_position_ = 0;
    std::vector<CentralRecord> records_;
    Common::SizedBuffer comment_;
    bool entry_open_ = false;
    bool finalized_ = false;
};

ZipWriteEntryDecorator::ZipWriteEntryDecorator(ZipFileW& owner, const std::string& name,
                                               const ZipEntryAttributes& attributes)
    : owner_(owner) {
    if (name.empty()) {
        throw COMMON_LOGIC_ERROR("Can't write zip entry with empty file name");
    }
    if (name.size() > kMaxNameLength) {
        throw COMMON_LOGIC_ERROR(
            Common::FormatString("zip entry name longer than 65535 bytes: '%.64s...'", name.c_str()));
    }
    const uint32_t method = attributes.encryption_method;
    if (method >= ZIP_ENCRYPTION_AES128 && method <= ZIP_ENCRYPTION_AES256) {
        if (owner.Encryptor() == nullptr) {
            throw COMMON_LOGIC_ERROR(Common::FormatString(
                "No password provided for zip entry with AES encryption: '%s'", name.c_str()));
        }
        // The enumerator's value is used directly as the strength, where 0 stands for no
        // encryption.
        record_.aes_strength = static_cast<uint8_t>(method);
    } else if (method == ZIP_ENCRYPTION_PKWARE) {
        // No PKWARE encryption exists.
        throw COMMON_LOGIC_ERROR(Common::FormatString(
            "No password provided for zip entry with PKWARE encryption: '%s'", name.c_str()));
    }
    record_.name = name;
    // A trailing slash is what makes an entry a directory. back() needs the check for an empty
    // name above.
    record_.is_directory = name.back() == '/';
    record_.flags = record_.aes_strength != 0 ? kFlagEncrypted : 0;
    // An AES entry names AES here and keeps its compression method in the AES extra field. For
    // other entries the value of the compression mode is itself the method number.
    record_.method = record_.aes_strength != 0 ? kMethodAes : static_cast<uint16_t>(owner.Mode());
    // A modification time of 0 means "not given" and is replaced by the current time.
    const time_t mtime = attributes.modification_time != 0 ? attributes.modification_time
                                                           : time_t(Common::TimeNowUtc().seconds);
    record_.dos = UnixToDosTime(mtime);

    // Stays outside the try block: if it throws because another entry is open, the handler below
    // must not release that entry's claim.
    record_.local_header_offset = static_cast<uint64_t>(owner.BeginEntry(name));
    try {
        Common::FileStream& file = owner.File();
        // Zero bytes of exactly the length BuildLocalHeader will produce. A different length would
        // make the final header overwrite data or leave a gap before it.
        const std::vector<uint8_t> placeholder(LocalHeader::kSize + name.size() + ExtraLength(record_));
        file.Seek(static_cast<int64_t>(record_.local_header_offset));
        file.Write(placeholder.data(), placeholder.size());

        // The chain is built from the file outwards, so data passes it in the opposite order:
        // CRC-32, deflate, the pipelined stage, encryption, the counter and then the file.
        // Compression has to come before encryption, since encrypted data hardly compresses.
        std::unique_ptr<Common::WriteStream> chain =
            std::make_unique<WriteStreamWrapper>(file, record_.statistics);
        if (record_.aes_strength != 0) {
            chain = owner.Encryptor()->OpenStreamForEncryption(static_cast<ZipEncryptionMethod>(method),
                                                               std::move(chain));
            // Encryption and its authentication code cost about what deflate does: a stage
            // of their own.
            chain = std::make_unique<PipelinedWriteStream>(std::move(chain));
        }
        if (owner.Mode() == ZIP_COMPRESSION_DEFLATE) {
            chain = CreateDeflatedStreamW(owner.DeflateLevel(), owner.BufferSize(), std::move(chain));
        }
        // The outermost stage, so the checksum covers the data as the caller wrote it.
        head_ = std::make_unique<Crc32Calculator>(record_.statistics, std::move(chain));
    } catch (...) {
        // No destructor runs for an object whose constructor throws, so without this the archive
        // would refuse every further entry.
        owner.EndEntry();
        throw;
    }
}

ZipWriteEntryDecorator::~ZipWriteEntryDecorator() { owner_.EndEntry(); }

void ZipWriteEntryDecorator::Flush() {
    if (flushed_) {
        return;
    }
    // The stages may still hold back data, so the sizes and the file position are final only after
    // this returns. If it throws, flushed_ stays false and the entry is not recorded.
    head_->Flush();
    flushed_ = true;
    // Passes a copy, because the streams still refer to the statistics in record_.
    owner_.CompleteEntry(record_);
}

}  // namespace

// The file is opened and truncated right here, so the entries of an existing archive at `path` are
// gone even if the new one is never finalized.
std::unique_ptr<ZipWriter> CreateNewZipFile(const std::string& path, const ZipOptions& options,
                                            std::unique_ptr<ZipEncryptor> encryptor) {
    return std::make_unique<ZipFileW>(path, options, std::move(encryptor));
}

}  // namespace PkZip
