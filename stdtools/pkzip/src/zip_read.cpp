/*
 * Parses the central directory of a ZIP archive once, on opening, into a list of entries, then
 * lists, extracts or streams entries from that list. OpenZipFile builds a ZipFile, whose
 * constructor runs ReadCentralDirectory. Open and ExtractAll both go through OpenEntry, which
 * reads the local header, compares it with the directory and stacks the streams that decrypt,
 * inflate and check the data. Headers, salt and authentication code are read through the shared
 * file_, so its position must be set before each group of reads; entry data comes through a
 * StreamWindow instead.
 */
#include "pkzip/zip_read.h"

#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/os_file.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "directory_reader.h"
#include "dos_time.h"
#include "pkzip/crc32_streams.h"
#include "pkzip/deflate_streams.h"
#include "pkzip/pipelined_stream.h"
#include "pkzip/zip_stat.h"
#include "safe_extract.h"
#include "zip_extra.h"
#include "zip_format.h"
#include "zip_info.h"
#include "zip_read_streams.h"

namespace PkZip {

namespace {

constexpr uint16_t kAesVendorVersion1 = 1;
// With this version a stored CRC of 0 turns the CRC check off in OpenEntry; with version 1 the CRC
// is checked whatever its value.
constexpr uint16_t kAesVendorVersion2 = 2;

// The format must hold exactly one %s, which takes the entry name.
[[noreturn]] void ThrowEntryError(const char* format, const std::string& name) {
    throw COMMON_LOGIC_ERROR(Common::FormatString(format, name.c_str()));
}

// Names end at their first zero byte.
std::string NameFromBytes(const uint8_t* bytes, size_t length) {
    // An empty vector may hand over a null pointer, which must reach neither memchr nor the string
    // constructor.
    if (length == 0) {
        return std::string();
    }
    // For the 9 bytes "a.txt", zero, "xyz" the zero is found at index 5 and the name is "a.txt".
    // Without a zero byte the whole length is used.
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, length));
    return std::string(reinterpret_cast<const char*>(bytes),
                       zero ? static_cast<size_t>(zero - bytes) : length);
}

// The test for empty comes first because back() on an empty string is undefined.
bool EndsWithSlash(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Seek positions are signed 64-bit, so an offset above INT64_MAX would turn negative in the cast;
// it throws instead.
int64_t ToFileOffset(uint64_t offset) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        throw COMMON_LOGIC_ERROR("malformed central directory location");
    }
    return static_cast<int64_t>(offset);
}

// Values of the Zip64 extra field replace exactly the header fields that hold 0xFFFFFFFF,
// in the order uncompressed size, compressed size, local header offset.
void ApplyZip64Extra(const uint8_t* extra, size_t extra_length, uint32_t raw_uncompressed,
                     uint32_t raw_compressed, uint32_t raw_offset, ZipInfo& info, uint64_t& offset) {
    // Large enough for three values of 8 bytes after the 4-byte head. The takes below read no more
    // than that, so a larger data_size cannot lead them out of the buffer.
    uint8_t chunk[Zip64Extra::kSize] = {};
    if (!LookupZipField(extra, extra_length, Zip64Extra::kId, chunk, sizeof(chunk))) {
        return;
    }
    ExtraChunkHeader header;
    header.DecodeFrom(chunk);
    LeReader values(chunk + ExtraChunkHeader::kSize);
    size_t left = header.data_size;
    // A field that is not 0xFFFFFFFF takes nothing and leaves the read position alone. With an
    // uncompressed size of 100, the other two fields at 0xFFFFFFFF and data_size 16, bytes 0-7
    // become the compressed size and bytes 8-15 the offset. With data_size 8 the offset would find
    // nothing left and keep its raw value.
    auto take = [&](uint32_t raw, uint64_t& value) {
        if (raw == kSizeInZip64 && left >= sizeof(uint64_t)) {
            value = values.U64();
            left -= sizeof(uint64_t);
        }
    };
    take(raw_uncompressed, info.uncompressed_size);
    take(raw_compressed, info.compressed_size);
    take(raw_offset, offset);
}

// The entry list is complete after construction and does not change later. Methods that read local
// headers move the position of file_, so calls on one object must not overlap. Streams already
// handed out read the archive through their own handles and are not disturbed by later calls.
class ZipFile : public ZipReader {
public:
    // Members are initialised in the order of their declaration, so path_ must stay declared
    // before file_, which is opened from it. A buffer size of 0 becomes 1.
    ZipFile(std::string path, size_t buffer_size, std::unique_ptr<ZipDecryptor> decryptor)
        : path_(std::move(path)),
          buffer_size_(buffer_size > 0 ? buffer_size : 1),
          decryptor_(std::move(decryptor)),
          file_(OpenForReading(path_)) {
        // Covers the parsing only: file_ is opened in the initialiser list, outside this try,
        // which is why OpenForReading wraps its own errors.
        try {
            ReadCentralDirectory();
        } catch (const Common::Error& cause) {
            throw OpenError(path_, cause);
        }
    }

    // Goes through the entries in directory order, duplicates included. The first failure ends the
    // run and is thrown as a sub-error of one that names the archive.
    void ExtractAll(const std::string& directory, bool skip_unchanged) override {
        try {
            SafeExtractor extractor(directory);
            for (const ZipInfo& info : entries_) {
                const time_t mtime = DosToUnixTime(info.dos_date, info.dos_time);
                if (info.is_directory) {
                    extractor.MakeDirectory(info.name, mtime);
                    continue;
                }
                // Asked before OpenEntry, so a skipped entry needs no password and its local
                // header is not read.
                if (skip_unchanged && extractor.IsUnchanged(info.name, info.uncompressed_size, info.crc32)) {
                    continue;
                }
                auto stream = OpenEntry(info);
                extractor.WriteFile(info.name, *stream, mtime, buffer_size_);
            }
        } catch (const Common::Error& cause) {
            Common::Error error = COMMON_LOGIC_ERROR(
                Common::FormatString("Can't extract data from zip file '%s'", path_.c_str()));
            error.AddSubError(cause);
            throw error;
        }
    }

    // The name must match exactly, and is compared with the entry name as cut at its first zero
    // byte. Where several entries share a name, the first in the directory is opened.
    std::unique_ptr<Common::SizedStream> Open(const std::string& name) override {
        const auto found = first_by_name_.find(name);
        if (found == first_by_name_.end()) {
            ThrowEntryError("zip entry not found: '%s'", name);
        }
        return OpenEntry(entries_[found->second]);
    }

    // Stops and returns true as soon as the callback returns true; false means that all entries
    // were shown. It can throw part of the way through, since the encryption method of an AES
    // entry is read from its local header.
    bool EnumerateFiles(const std::function<bool(const ZipFileEntry&)>& callback) override {
        for (const ZipInfo& info : entries_) {
            ZipFileEntry entry;
            entry.name = info.name;
            entry.stored_name = info.stored_name;
            entry.encryption_method = EncryptionMethodOf(info);
            entry.uncompressed_size = info.uncompressed_size;
            entry.modification_time = DosToUnixTime(info.dos_date, info.dos_time);
            if (callback(entry)) {
                return true;
            }
        }
        return false;
    }

private:
    // Returns the error rather than throwing it, so that the throw stands visibly in each caller.
    // Static, like OpenForReading, because it is needed before the object is complete.
    static Common::Error OpenError(const std::string& path, const Common::Error& cause) {
        Common::Error error =
            COMMON_LOGIC_ERROR(Common::FormatString("Can't open zip file for reading '%s'", path.c_str()));
        error.AddSubError(cause);
        return error;
    }

    static Common::FileStream OpenForReading(const std::string& path) {
        try {
            return Common::FileStream::OpenFileI(path);
        } catch (const Common::Error& cause) {
            throw OpenError(path, cause);
        }
    }

    // What the local header of an entry says.
    struct LocalEntry {
        std::string name;
        std::vector<uint8_t> extra;
        // Absolute file offset of the first byte after the extra field. In an AES entry that is
        // where the salt begins.
        uint64_t data_offset = 0;
    };

    // Walks the directory by its size in bytes, not by an entry count. Any malformed header
    // throws, so an archive is either listed completely or not opened at all.
    void ReadCentralDirectory() {
        file_size_ = static_cast<uint64_t>(file_.GetSize());
        ZipStatInfo stat;
        if (!ZipStat(file_, stat)) {
            throw COMMON_LOGIC_ERROR("file is not a zip file");
        }
        // Stored offsets count from the archive start, which need not be the file start. With 100
        // bytes in front of the archive, a directory offset of 500 is read at 600 and a local
        // header offset of 0 becomes 100.
        const uint64_t start = static_cast<uint64_t>(stat.archive_start);
        DirectoryReader reader(file_, ToFileOffset(start + stat.central_dir_offset), stat.central_dir_size,
                               buffer_size_);
        uint64_t consumed = 0;
        while (consumed < stat.central_dir_size) {
            // The subtraction cannot wrap: the loop condition keeps consumed below the directory
            // size.
            if (stat.central_dir_size - consumed < CentralHeader::kSize) {
                throw COMMON_LOGIC_ERROR("truncated central directory");
            }
            CentralHeader header;
            if (!header.DecodeFrom(reader.Take(CentralHeader::kSize))) {
                throw COMMON_LOGIC_ERROR("bad magic number for central directory");
            }
            const size_t name_length = header.name_length;
            const size_t extra_length = header.extra_length;
            const size_t comment_length = header.comment_length;
            consumed += CentralHeader::kSize + name_length + extra_length + comment_length;
            // Tested before the variable fields are taken, so they cannot run past the directory.
            // With 60 bytes left, a header with a 20-byte name needs 46 + 20 = 66 and throws.
            if (consumed > stat.central_dir_size) {
                throw COMMON_LOGIC_ERROR("truncated central directory");
            }

            ZipInfo info;
            const uint8_t* name = reader.Take(name_length);
            info.stored_name.assign(reinterpret_cast<const char*>(name), name_length);
            info.name = NameFromBytes(name, name_length);
            // Also refuses a name field that starts with a zero byte, since the cut leaves nothing
            // of it.
            if (info.name.empty()) {
                throw COMMON_LOGIC_ERROR("central directory entry with empty file name");
            }
            info.flags = header.flags;
            info.method = header.method;
            info.dos_time = header.dos_time;
            info.dos_date = header.dos_date;
            info.crc32 = header.crc32;
            const uint32_t raw_compressed = header.compressed_size;
            const uint32_t raw_uncompressed = header.uncompressed_size;
            const uint32_t raw_offset = header.local_header_offset;
            info.compressed_size = raw_compressed;
            info.uncompressed_size = raw_uncompressed;
            uint64_t offset = raw_offset;
            const uint8_t* extra = reader.Take(extra_length);
            // Without an extra field a value of 0xFFFFFFFF stands as it is.
            if (extra_length > 0 && (raw_compressed == kSizeInZip64 || raw_uncompressed == kSizeInZip64 ||
                                     raw_offset == kSizeInZip64)) {
                ApplyZip64Extra(extra, extra_length, raw_uncompressed, raw_compressed, raw_offset, info,
                                offset);
            }
            reader.Skip(comment_length);

            info.is_directory = EndsWithSlash(info.name);
            // Directories pass with any method, as ExtractAll creates them without opening their
            // data.
            if (!info.is_directory && info.method != kMethodStored && info.method != kMethodDeflate &&
                info.method != kMethodAes) {
                throw COMMON_LOGIC_ERROR(
                    Common::FormatString("unsupported zip compression method %d on zip entry '%s'",
                                         info.method, info.name.c_str()));
            }
            // Checked before the addition, which could otherwise wrap round to a small offset that
            // looks valid.
            if (offset > std::numeric_limits<uint64_t>::max() - start) {
                throw COMMON_LOGIC_ERROR("malformed central directory location");
            }
            info.local_header_offset = offset + start;
            // Called for its check alone. With the offset at most INT64_MAX, the header and field
            // lengths added in ReadLocalHeader cannot overflow 64 bits.
            ToFileOffset(info.local_header_offset);
            // Must come before push_back: size() is the index this entry is about to get, and info
            // is moved from afterwards. emplace leaves an existing name alone, so the first
            // duplicate wins.
            first_by_name_.emplace(info.name, entries_.size());
            entries_.push_back(std::move(info));
        }
    }

    // A central directory offset or size can point anywhere: reading there must not fail
    // with a bare end of file.
    void CheckWithinFile(const ZipInfo& info, uint64_t end) const {
        // `end` is exclusive, so data that stops exactly at the end of the file passes.
        if (end > file_size_) {
            throw COMMON_LOGIC_ERROR(Common::FormatString(
                "zip entry '%s' (local header at offset %llu) reaches beyond the end of the file",
                info.name.c_str(), static_cast<unsigned long long>(info.local_header_offset)));
        }
    }

    // Leaves file_ at the start of the entry data. Name and extra field are read one after the
    // other from where the fixed header ends, so the order of the reads matters.
    LocalEntry ReadLocalHeader(const ZipInfo& info) {
        CheckWithinFile(info, info.local_header_offset + LocalHeader::kSize);
        uint8_t bytes[LocalHeader::kSize];
        file_.Seek(static_cast<int64_t>(info.local_header_offset));
        file_.Read(bytes, sizeof(bytes));
        LocalHeader header;
        if (!header.DecodeFrom(bytes)) {
            throw COMMON_LOGIC_ERROR("bad magic number for file header");
        }
        LocalEntry local;
        // Uses the lengths of the local header, which may differ from those in the directory. A
        // header at 100 with a 5-byte name and an 11-byte extra field puts the data at 100 + 30 +
        // 5 + 11 = 146.
        local.data_offset =
            info.local_header_offset + LocalHeader::kSize + header.name_length + header.extra_length;
        CheckWithinFile(info, local.data_offset);
        std::vector<uint8_t> name(header.name_length);
        file_.Read(name.data(), name.size());
        local.name = NameFromBytes(name.data(), name.size());
        local.extra.resize(header.extra_length);
        file_.Read(local.extra.data(), local.extra.size());
        return local;
    }

    // The AES chunk of a local extra field; its data size must be 7.
    static AesExtra LookupAesChunk(const std::vector<uint8_t>& extra) {
        // The result of the lookup is not looked at: a chunk that is still all zero has data size
        // 0 and fails the test against 7 below.
        uint8_t chunk[AesExtra::kSize] = {};
        LookupZipField(extra.data(), extra.size(), AesExtra::kId, chunk, sizeof(chunk));
        AesExtra aes;
        aes.DecodeFrom(chunk);
        if (aes.chunk.data_size != AesExtra::kDataSize) {
            throw COMMON_LOGIC_ERROR("malformed encryption header size");
        }
        return aes;
    }

    ZipEncryptionMethod EncryptionMethodOf(const ZipInfo& info) {
        if (info.method == kMethodAes) {
            const uint8_t strength = LookupAesChunk(ReadLocalHeader(info).extra).strength;
            // A salt length of 0 marks an unknown strength and must be ruled out before the cast,
            // which relies on the AES enumerators having the same values as the strength byte.
            if (AesSaltLength(strength) == 0) {
                throw COMMON_LOGIC_ERROR("bad AES encryption method");
            }
            return static_cast<ZipEncryptionMethod>(strength);
        }
        return (info.flags & kFlagEncrypted) ? ZIP_ENCRYPTION_PKWARE : ZIP_ENCRYPTION_NONE;
    }

    // Makes all its checks on the headers, flags and password before it returns a stream; the data
    // itself is checked while the caller reads.
    std::unique_ptr<Common::SizedStream> OpenEntry(const ZipInfo& info) {
        const LocalEntry local = ReadLocalHeader(info);
        AesExtra aes;
        if (info.method == kMethodAes) {
            if (local.extra.empty()) {
                throw COMMON_LOGIC_ERROR("encryption header not found");
            }
            aes = LookupAesChunk(local.extra);
        }
        // Both names were cut at their first zero byte, so bytes after it may differ.
        if (local.name != info.name) {
            throw COMMON_LOGIC_ERROR("file name in directory and header differ");
        }
        if (info.flags & kFlagEncrypted) {
            if (info.method == kMethodAes) {
                if (!decryptor_) {
                    ThrowEntryError("No password provided for AES encrypted zip entry: '%s'", info.name);
                }
            } else {
                // No PKWARE decryption exists.
                ThrowEntryError("No password provided for PKWARE encrypted zip entry: '%s'", info.name);
            }
        }
        if (info.flags & kFlagPatchedData) {
            throw COMMON_LOGIC_ERROR("compressed patched data (flag bit 5)");
        }
        if (info.flags & kFlagStrongEncryption) {
            throw COMMON_LOGIC_ERROR("strong encryption (flag bit 6)");
        }

        const int64_t data_offset = ToFileOffset(local.data_offset);
        std::unique_ptr<Common::ReadStream> stream;
        uint64_t data_length = info.compressed_size;
        uint16_t actual_method = info.method;
        bool check_crc = true;
        if (info.method == kMethodAes) {
            // Together with the decryptor test above, this guarantees that decryptor_ is not null
            // further down: an AES entry either has the flag and passed that test, or ends here.
            if (!(info.flags & kFlagEncrypted)) {
                ThrowEntryError("zip entry '%s' not encrypted", info.name);
            }
            const size_t salt_length = AesSaltLength(aes.strength);
            if (aes.chunk.id != AesExtra::kId || aes.vendor_id != AesExtra::kVendorId ||
                (aes.vendor_version != kAesVendorVersion1 && aes.vendor_version != kAesVendorVersion2) ||
                salt_length == 0) {
                throw COMMON_LOGIC_ERROR("malformed encryption header");
            }
            // The compressed size covers salt, verifier, data and code. With a 16-byte salt the
            // overhead is 28, so a compressed size of 128 leaves 100 bytes of data, starting 18
            // bytes after data_offset.
            const uint64_t overhead = salt_length + kAesVerifierLength + kAesCodeLength;
            // The first test keeps data_length from wrapping below zero, the second keeps
            // data_offset plus the compressed size within a signed offset.
            if (info.compressed_size < overhead ||
                info.compressed_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) -
                                           static_cast<uint64_t>(data_offset)) {
                throw COMMON_LOGIC_ERROR("malformed encryption header");
            }
            CheckWithinFile(info, local.data_offset + info.compressed_size);
            data_length = info.compressed_size - overhead;
            Common::SizedBuffer salt(salt_length);
            Common::SizedBuffer verifier(kAesVerifierLength);
            Common::SizedBuffer code(kAesCodeLength);
            file_.Seek(data_offset);
            file_.Read(salt.get(), salt.size());
            file_.Read(verifier.get(), verifier.size());
            const int64_t encrypted_offset =
                data_offset + static_cast<int64_t>(salt_length + kAesVerifierLength);
            // Jumps over the encrypted data to the code behind it, which the decryptor is given
            // before any data is read.
            file_.Seek(encrypted_offset + static_cast<int64_t>(data_length));
            file_.Read(code.get(), code.size());
            if (!decryptor_->IsPasswordValid(salt, verifier)) {
                ThrowEntryError("Wrong password for AES encrypted zip entry: '%s'", info.name);
            }
            stream = decryptor_->OpenEncryptedStream(
                static_cast<int64_t>(data_length), salt, code,
                std::make_unique<StreamWindow>(path_, encrypted_offset, data_length));
            // The header's method says just that the entry is AES encrypted; how the data was
            // packed before that stands in the AES chunk.
            actual_method = aes.actual_method;
            if (actual_method != kMethodStored && actual_method != kMethodDeflate) {
                throw COMMON_LOGIC_ERROR(
                    Common::FormatString("unsupported zip compression method %d on encrypted zip entry '%s'",
                                         actual_method, info.name.c_str()));
            }
            // AE-2 entries written by other tools carry no CRC: their code protects them.
            check_crc = !(aes.vendor_version == kAesVendorVersion2 && info.crc32 == 0);
        } else {
            stream = std::make_unique<StreamWindow>(path_, data_offset, data_length);
        }

        std::unique_ptr<Common::SizedStream> data;
        if (actual_method == kMethodDeflate) {
            // data_length, not the compressed size, because for AES entries the overhead is
            // already taken off.
            data = std::make_unique<DeflatedStream>(std::move(stream), data_length, info.uncompressed_size,
                                                    buffer_size_);
        } else {
            data = std::make_unique<StoredStream>(std::move(stream), data_length, info.uncompressed_size);
        }
        // Inflate runs on a thread of its own while the caller takes the data and the CRC-32 is
        // computed, like the decryption and the authentication code below it.
        return std::make_unique<Crc32Validator>(info.name, info.uncompressed_size, info.crc32, check_crc,
                                                std::make_unique<PipelinedReadStream>(std::move(data)));
    }

    std::string path_;
    size_t buffer_size_;
    // May be null: AES entries can then be listed but not opened.
    std::unique_ptr<ZipDecryptor> decryptor_;
    Common::FileStream file_;
    uint64_t file_size_ = 0;
    std::vector<ZipInfo> entries_;
    // Holds indexes rather than pointers, since entries_ moves its elements as it grows.
    std::unordered_map<std::string, size_t> first_by_name_;
};

}  // namespace

std::unique_ptr<ZipReader> OpenZipFile(const std::string& path, const ZipOptions& options,
                                       std::unique_ptr<ZipDecryptor> decryptor) {
    // The whole directory is read before this returns, so a malformed one throws here and not at
    // the first Open.
    return std::make_unique<ZipFile>(Common::AbsPathOptional(path, ""), options.buffer_size,
                                     std::move(decryptor));
}

}  // namespace PkZip
