#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "common/stream.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "testsupport/thrown_error.h"
#include "zip_format.h"

namespace PkZipTest {

using TestSupport::ThrownText;

constexpr char kPassword[] = "correct horse battery staple";

// A reader over bytes held in memory.
class StringReader : public Common::ReadStream {
public:
    explicit StringReader(std::string data) : data_(std::move(data)) {}
    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    std::string data_;
    size_t position_ = 0;
};

// A writer that collects everything in memory.
class StringWriter : public Common::WriteStream {
public:
    void Write(const void* data, size_t size) override { data_.append(static_cast<const char*>(data), size); }
    void Flush() override { ++flushes_; }
    const std::string& Data() const { return data_; }
    int Flushes() const { return flushes_; }

private:
    std::string data_;
    int flushes_ = 0;
};

// A writer that appends to a string owned by the caller.
class AppendingWriter : public Common::WriteStream {
public:
    explicit AppendingWriter(std::string& out) : out_(out) {}
    void Write(const void* data, size_t size) override { out_.append(static_cast<const char*>(data), size); }
    void Flush() override {}

private:
    std::string& out_;
};

// Salt, verifier, ciphertext and code of `data` encrypted as an AES entry's data.
std::string EncryptAes(const std::string& data, PkZip::ZipEncryptionMethod method,
                       const std::string& password = kPassword);

struct Entry {
    std::string name;
    std::string data;
    PkZip::ZipEncryptionMethod method = PkZip::ZIP_ENCRYPTION_NONE;
    time_t mtime = 1700000000;
};

// Incompressible, but the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed = 1);
// Text-like data that deflates well.
std::string CompressibleBytes(size_t size);

void WriteArchive(const std::string& path, const std::vector<Entry>& entries,
                  PkZip::ZipCompressionMode mode = PkZip::ZIP_COMPRESSION_DEFLATE,
                  const std::string& password = kPassword,
                  PkZip::ZipDeflateLevel level = PkZip::ZIP_DEFLATE_FAST);
std::unique_ptr<PkZip::ZipReader> OpenArchive(const std::string& path,
                                              const std::string& password = kPassword,
                                              size_t buffer_size = 65536);

// Reads a stream to its end in chunks of `chunk` bytes.
std::string ReadAll(Common::ReadStream& stream, size_t chunk = 65536);
// The data of an entry, read through the reader.
std::string ReadEntry(PkZip::ZipReader& reader, const std::string& name, size_t chunk = 65536);
std::vector<PkZip::ZipFileEntry> ListEntries(PkZip::ZipReader& reader);

// Runs body(0) to body(count - 1) at once, each on a thread of its own; what each returned.
std::vector<std::string> RunConcurrently(int count, const std::function<std::string(int)>& body);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);

// Records of an archive held in memory, through the codec of zip_format.h.
template <typename Record>
Record DecodeAt(const std::string& bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < Record::kSize) {
        throw std::out_of_range("record beyond the bytes");
    }
    Record record;
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if constexpr (std::is_same_v<decltype(record.DecodeFrom(in)), bool>) {
        if (!record.DecodeFrom(in)) {
            throw std::invalid_argument("no record signature at " + std::to_string(at));
        }
    } else {
        record.DecodeFrom(in);
    }
    return record;
}

template <typename Record>
std::string Encoded(const Record& record) {
    std::string out(Record::kSize, '\0');
    record.EncodeTo(reinterpret_cast<uint8_t*>(&out[0]));
    return out;
}

// Decodes the record at `at`, lets `change` edit it and encodes it back.
template <typename Record, typename Change>
void Patch(std::string& bytes, size_t at, Change change) {
    Record record = DecodeAt<Record>(bytes, at);
    change(record);
    bytes.replace(at, Record::kSize, Encoded(record));
}

template <typename Record, typename Change>
std::string Patched(std::string bytes, size_t at, Change change) {
    Patch<Record>(bytes, at, change);
    return bytes;
}

// Where the end records of an archive of the writer lie, given its comment length.
struct Trailer {
    size_t zip64;
    size_t locator;
    size_t end;
};
Trailer TrailerOf(const std::string& zip, size_t comment_size = 0);
// The central directory offset of an archive of the writer.
size_t CentralOffset(const std::string& zip);

// One entry of an archive assembled by hand (no Zip64 end record), for layouts the writer
// never makes. The header fields default to what the data implies.
struct RawEntry {
    std::string name;
    // Everything between the local header and the next header.
    std::string data;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint32_t uncompressed_size = 0;
    std::optional<std::string> local_name;
    std::string local_extra;
    std::string central_extra;
    std::optional<uint32_t> central_compressed_size;
    std::optional<uint32_t> central_uncompressed_size;
    std::optional<uint32_t> central_offset;
    uint16_t dos_time = 0x6E95;  // 13:52:42
    uint16_t dos_date = 0x576E;  // 2023-11-14
};

// A stored, unencrypted entry.
RawEntry StoredEntry(const std::string& name, const std::string& data);

// `prefix` goes in front of the archive; offsets count from the archive start.
std::string BuildArchive(const std::vector<RawEntry>& entries, const std::string& prefix = "");
std::string Zip64ExtraField(const std::vector<uint64_t>& values);
std::string AesExtraField(uint16_t vendor_version, uint8_t strength, uint16_t actual_method);
// Raw deflate; with `empty_blocks_at_end` the stream ends with an empty sync-flush block and
// an empty final block, bytes that produce no output.
std::string RawDeflate(const std::string& data, bool empty_blocks_at_end = false);
// zlib's raw inflate of a whole deflate stream; throws unless it ends exactly with `data`.
std::string RawInflate(const std::string& data);
uint32_t Crc32(const std::string& data);

}  // namespace PkZipTest
