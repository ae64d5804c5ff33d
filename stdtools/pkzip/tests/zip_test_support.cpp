/*
 * Makes, dissects and reads back ZIP archives held in files or strings, as support for the pkzip
 * tests. Archives come from two sides: one path drives the real writer and its encryptor, the
 * other joins encoded headers by hand from RawEntry values, each of which may contradict its own
 * data. The deflate and CRC helpers call zlib directly, so expected values do not pass through the
 * pkzip code. The helpers share no mutable state, and file or zlib failures leave them as
 * exceptions.
 */
#include "zip_test_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <zlib.h>

#include "common/error.h"
#include "testsupport/read_stream.h"

namespace PkZipTest {

// Returns false together with the last bytes, not on a later empty read. With 10 bytes read in
// chunks of 5, the first call gives 5 and true, the second gives 5 and false. A caller must
// therefore use `read` before it looks at the result.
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
        // The last step copies only what is left: a size of 13 takes 8 bytes, then 5.
        std::memcpy(&out[i], &value, std::min<size_t>(8, size - i));
    }
    return out;
}

std::string CompressibleBytes(size_t size) {
    static const char* const kWords[] = {"quarantine ", "archive ", "entry ", "deflate ", "stream ",
                                         "header ",     "record ",  "zip ",   "\n",       "data "};
    // The fixed seed makes the text a function of `size` alone, so a test can call this again and
    // compare.
    std::mt19937 generator(7);
    std::string out;
    // The longest word has 11 characters, so the loop overshoots by at most 10 and never has to
    // reallocate. The resize below cuts the last word to fit.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[generator() % 10];
    }
    out.resize(size);
    return out;
}

std::string EncryptAes(const std::string& data, PkZip::ZipEncryptionMethod method,
                       const std::string& password) {
    // Declared before the stream so that it outlives it: the AppendingWriter inside the stream
    // holds a reference to this string.
    std::string out;
    auto stream = PkZip::CreateZipEncryptor(password)->OpenStreamForEncryption(
        method, std::make_unique<AppendingWriter>(out));
    stream->Write(data.data(), data.size());
    stream->Flush();
    return out;
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries, PkZip::ZipCompressionMode mode,
                  const std::string& password, PkZip::ZipDeflateLevel level) {
    auto writer = PkZip::CreateNewZipFile(path, {65536, mode, level}, PkZip::CreateZipEncryptor(password));
    for (const Entry& entry : entries) {
        StringReader reader(entry.data);
        writer->Write(reader, entry.name, {entry.mtime, entry.method});
    }
    // Has to come last, because the writer accepts no entry once it is finalized.
    writer->Finalize();
}

std::unique_ptr<PkZip::ZipReader> OpenArchive(const std::string& path, const std::string& password,
                                              size_t buffer_size) {
    return PkZip::OpenZipFile(path, {buffer_size}, PkZip::CreateZipDecryptor(password));
}

std::string ReadAll(Common::ReadStream& stream, size_t chunk) {
    return TestSupport::ReadToEnd(stream, chunk);
}

std::vector<std::string> RunConcurrently(int count, const std::function<std::string(int)>& body) {
    // Sized before any thread starts, so each thread writes its own element without a lock and the
    // vector never moves.
    std::vector<std::string> results(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
        // `i` is captured by value because the loop goes on changing it. An exception that escapes
        // `body` here would end the whole process through std::terminate.
        threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = body(i); });
    }
    // All threads must be joined before the return, since they refer to `results` and `body`.
    for (std::thread& thread : threads) {
        thread.join();
    }
    return results;
}

std::string ReadEntry(PkZip::ZipReader& reader, const std::string& name, size_t chunk) {
    auto stream = reader.Open(name);
    return ReadAll(*stream, chunk);
}

std::vector<PkZip::ZipFileEntry> ListEntries(PkZip::ZipReader& reader) {
    std::vector<PkZip::ZipFileEntry> entries;
    reader.EnumerateFiles([&](const PkZip::ZipFileEntry& entry) {
        entries.push_back(entry);
        // False lets the enumeration go on to the next entry.
        return false;
    });
    return entries;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream out;
    // An empty file sets the fail bit of `out`, not of `in`; the result is still the empty string.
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

// Counts back from the end of the bytes, past the comment and then each fixed-size record. For a
// bare 98-byte archive this gives 76, 56 and 0. If the input is too short, a subtraction wraps to
// a huge offset, which DecodeAt rejects with std::out_of_range.
Trailer TrailerOf(const std::string& zip, size_t comment_size) {
    Trailer trailer;
    trailer.end = zip.size() - comment_size - PkZip::EndRecord::kSize;
    trailer.locator = trailer.end - PkZip::Zip64Locator::kSize;
    trailer.zip64 = trailer.locator - PkZip::Zip64EndRecord::kSize;
    return trailer;
}

size_t CentralOffset(const std::string& zip) {
    // Taken from the Zip64 end record because the writer fills the field of the plain end record
    // with 0xFFFFFFFF. Works for archives without a comment.
    return static_cast<size_t>(DecodeAt<PkZip::Zip64EndRecord>(zip, TrailerOf(zip).zip64).central_dir_offset);
}

namespace {

std::string Le64(uint64_t value) {
    std::string out(sizeof(value), '\0');
    PkZip::LeWriter(reinterpret_cast<uint8_t*>(&out[0])).U64(value);
    return out;
}

// The fields the local and the central header of a hand-made entry share.
template <typename Header>
Header HeaderOf(const RawEntry& e) {
    Header header;
    header.version_needed = 20;
    header.flags = e.flags;
    header.method = e.method;
    header.dos_time = e.dos_time;
    header.dos_date = e.dos_date;
    header.crc32 = e.crc;
    header.compressed_size = static_cast<uint32_t>(e.data.size());
    header.uncompressed_size = e.uncompressed_size;
    header.name_length = static_cast<uint16_t>(e.name.size());
    return header;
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
        // Counted before the prefix is added. After a first stored entry with a 1-byte name, 5
        // data bytes and no extra field, the second one starts at 30 + 1 + 5 = 36.
        const uint32_t offset = static_cast<uint32_t>(body.size());
        const std::string local_name = e.local_name.value_or(e.name);
        auto local = HeaderOf<PkZip::LocalHeader>(e);
        // The local header may carry a name other than the central one, so its length is set again
        // here.
        local.name_length = static_cast<uint16_t>(local_name.size());
        local.extra_length = static_cast<uint16_t>(e.local_extra.size());
        body += Encoded(local) + local_name + e.local_extra + e.data;

        auto central = HeaderOf<PkZip::CentralHeader>(e);
        central.version_made_by = 20;
        // Overrides touch the central header only, which lets a test make the two headers
        // disagree.
        central.compressed_size = e.central_compressed_size.value_or(central.compressed_size);
        central.uncompressed_size = e.central_uncompressed_size.value_or(e.uncompressed_size);
        central.extra_length = static_cast<uint16_t>(e.central_extra.size());
        central.external_attributes = 0x01800000;
        central.local_header_offset = e.central_offset.value_or(offset);
        directory += Encoded(central) + e.name + e.central_extra;
    }
    PkZip::EndRecord end;
    end.entries_on_disk = static_cast<uint16_t>(entries.size());
    end.total_entries = static_cast<uint16_t>(entries.size());
    end.central_dir_size = static_cast<uint32_t>(directory.size());
    end.central_dir_offset = static_cast<uint32_t>(body.size());
    return prefix + body + directory + Encoded(end);
}

std::string Zip64ExtraField(const std::vector<uint64_t>& values) {
    PkZip::ExtraChunkHeader chunk;
    chunk.id = PkZip::Zip64Extra::kId;
    // Counts the values without the 4-byte chunk header: two values give 16. The caller decides
    // which values are present and in what order.
    chunk.data_size = static_cast<uint16_t>(8 * values.size());
    std::string out = Encoded(chunk);
    for (const uint64_t value : values) {
        out += Le64(value);
    }
    return out;
}

std::string AesExtraField(uint16_t vendor_version, uint8_t strength, uint16_t actual_method) {
    PkZip::AesExtra aes;
    aes.vendor_version = vendor_version;
    aes.strength = strength;
    aes.actual_method = actual_method;
    return Encoded(aes);
}

std::string RawInflate(const std::string& data) {
    z_stream stream = {};
    // Negative window bits select raw deflate, without zlib header and checksum, which is the form
    // ZIP entries hold.
    if (inflateInit2(&stream, -15) != Z_OK) {
        throw std::runtime_error("inflateInit2");
    }
    std::string out;
    char block[16384];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    // Truncated or empty input ends the loop too: once inflate can make no progress it returns
    // Z_BUF_ERROR.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof(block);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(block, sizeof(block) - stream.avail_out);
    }
    // Input left over after the final block also counts as a failure.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!whole) {
        throw std::runtime_error("not one whole raw deflate stream");
    }
    return out;
}

std::string RawDeflate(const std::string& data, bool empty_blocks_at_end) {
    z_stream stream = {};
    // AesEntryLayout compares the length of this output with what the writer stored, so other
    // settings here can break that test.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // The room is enough for one Z_FINISH call to complete; the extra 64 bytes cover the sync
    // flush, which deflateBound does not count.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (empty_blocks_at_end) {
        // Pushes out all input and an empty stored block, so that Z_FINISH has only an empty final
        // block left to add.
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
