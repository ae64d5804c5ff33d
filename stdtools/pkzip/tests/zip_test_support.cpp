#include "zip_test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <zlib.h>

#include "common/error.h"
#include "testsupport/read_stream.h"

namespace PkZipTest {

bool StringReader::ReadEx(void* buffer, size_t size, size_t& read) {
    read = std::min(size, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, read);
    position_ += read;
    return read == size && position_ < data_.size();
}

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937_64 generator(seed);
    std::string out(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = generator();
        std::memcpy(&out[i], &value, std::min<size_t>(8, size - i));
    }
    return out;
}

std::string CompressibleBytes(size_t size) {
    static const char* const kWords[] = {"quarantine ", "archive ", "entry ", "deflate ", "stream ",
                                         "header ",     "record ",  "zip ",   "\n",       "data "};
    std::mt19937 generator(7);
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[generator() % 10];
    }
    out.resize(size);
    return out;
}

std::string EncryptAes(const std::string& data, PkZip::ZipEncryptionMethod method,
                       const std::string& password) {
    std::string out;
    auto stream = PkZip::CreateZipEncryptor(password)->OpenStreamForEncryption(
        method, std::make_unique<AppendingWriter>(out));
    stream->Write(data.data(), data.size());
    stream->Flush();
    return out;
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries, PkZip::ZipCompressionMode mode,
                  const std::string& password) {
    auto writer = PkZip::CreateNewZipFile(path, mode, 65536, PkZip::ZIP_EXTENSION_NONE,
                                          PkZip::CreateZipEncryptor(password), nullptr);
    for (const Entry& entry : entries) {
        StringReader reader(entry.data);
        writer->Write(reader, entry.name, {entry.mtime, entry.method});
    }
    writer->Finalize();
}

std::unique_ptr<PkZip::ZipReader> OpenArchive(const std::string& path, const std::string& password,
                                              size_t buffer_size) {
    return PkZip::OpenZipFile(path, buffer_size, PkZip::ZIP_EXTENSION_NONE,
                              PkZip::CreateZipDecryptor(password), nullptr);
}

std::string ReadAll(Common::ReadStream& stream, size_t chunk) {
    return TestSupport::ReadToEnd(stream, chunk);
}

std::string ReadEntry(PkZip::ZipReader& reader, const std::string& name, size_t chunk) {
    auto stream = reader.Open(name);
    return ReadAll(*stream, chunk);
}

std::vector<PkZip::ZipFileEntry> ListEntries(PkZip::ZipReader& reader) {
    std::vector<PkZip::ZipFileEntry> entries;
    reader.EnumerateFiles([&](const PkZip::ZipFileEntry& entry) {
        entries.push_back(entry);
        return false;
    });
    return entries;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Common::Error& error) {
        return error.ToCompactString();
    }
    return "no error";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

uint16_t Le16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(offset)) |
                                 (static_cast<uint8_t>(bytes.at(offset + 1)) << 8));
}

uint32_t Le32(const std::string& bytes, size_t offset) {
    return Le16(bytes, offset) | (static_cast<uint32_t>(Le16(bytes, offset + 2)) << 16);
}

uint64_t Le64(const std::string& bytes, size_t offset) {
    return Le32(bytes, offset) | (static_cast<uint64_t>(Le32(bytes, offset + 4)) << 32);
}

void PutLe16(std::string& bytes, size_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<char>(value & 0xFF);
    bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void PutLe32(std::string& bytes, size_t offset, uint32_t value) {
    PutLe16(bytes, offset, static_cast<uint16_t>(value));
    PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

namespace {

std::string Le(uint64_t value, size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

}  // namespace

RawEntry StoredEntry(const std::string& name, const std::string& data) {
    RawEntry entry;
    entry.name = name;
    entry.data = data;
    entry.crc = Crc32(data);
    entry.uncompressed_size = static_cast<uint32_t>(data.size());
    return entry;
}

std::string BuildArchive(const std::vector<RawEntry>& entries, const std::string& prefix) {
    std::string body;
    std::string directory;
    for (const RawEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const std::string local_name = e.local_name.value_or(e.name);
        body += Le(0x04034b50, 4) + Le(20, 2) + Le(e.flags, 2) + Le(e.method, 2) + Le(e.dos_time, 2) +
                Le(e.dos_date, 2) + Le(e.crc, 4) + Le(e.data.size(), 4) + Le(e.uncompressed_size, 4) +
                Le(local_name.size(), 2) + Le(e.local_extra.size(), 2) + local_name + e.local_extra + e.data;
        directory += Le(0x02014b50, 4) + Le(20, 2) + Le(20, 2) + Le(e.flags, 2) + Le(e.method, 2) +
                     Le(e.dos_time, 2) + Le(e.dos_date, 2) + Le(e.crc, 4) +
                     Le(e.central_compressed_size.value_or(static_cast<uint32_t>(e.data.size())), 4) +
                     Le(e.central_uncompressed_size.value_or(e.uncompressed_size), 4) + Le(e.name.size(), 2) +
                     Le(e.central_extra.size(), 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) + Le(0x01800000, 4) +
                     Le(e.central_offset.value_or(offset), 4) + e.name + e.central_extra;
    }
    const std::string end = Le(0x06054b50, 4) + Le(0, 2) + Le(0, 2) + Le(entries.size(), 2) +
                            Le(entries.size(), 2) + Le(directory.size(), 4) + Le(body.size(), 4) + Le(0, 2);
    return prefix + body + directory + end;
}

std::string Zip64Extra(const std::vector<uint64_t>& values) {
    std::string out = Le(0x0001, 2) + Le(8 * values.size(), 2);
    for (const uint64_t value : values) {
        out += Le(value, 8);
    }
    return out;
}

std::string AesExtra(uint16_t vendor_version, uint8_t strength, uint16_t actual_method,
                     const std::string& vendor) {
    return Le(0x9901, 2) + Le(7, 2) + Le(vendor_version, 2) + vendor + static_cast<char>(strength) +
           Le(actual_method, 2);
}

std::string RawDeflate(const std::string& data, bool empty_blocks_at_end) {
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (empty_blocks_at_end) {
        deflate(&stream, Z_SYNC_FLUSH);
    }
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

uint32_t Crc32(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace PkZipTest
