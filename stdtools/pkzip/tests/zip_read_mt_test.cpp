// Entries large enough that their reading runs on threads: the same data and the same
// errors as a read on one thread, from many readers at once.
#include <gtest/gtest.h>

#include <vector>

#include "pkzip/zip_read.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

using PkZip::CentralHeader;
using PkZip::Zip64Extra;

constexpr size_t kLarge = 3 << 20;

class ZipReadMtTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_ / "a.zip"; }

    // The data of "file" in `zip`, or the error of reading it.
    std::string Read(const std::string& zip, size_t chunk = 65536) {
        WriteFile(Path(), zip);
        std::string data;
        const std::string error = ThrownText([&] { data = ReadEntry(*OpenArchive(Path()), "file", chunk); });
        return error == "no error" ? data : error;
    }

    TestSupport::TempDir dir_;
};

TEST_F(ZipReadMtTest, LargeEntriesReadBackWhateverTheChunk) {
    const struct {
        const char* what;
        std::string data;
        PkZip::ZipEncryptionMethod method;
        PkZip::ZipCompressionMode mode;
    } cases[] = {
        {"random AES", RandomBytes(kLarge), PkZip::ZIP_ENCRYPTION_AES128, PkZip::ZIP_COMPRESSION_DEFLATE},
        {"text AES", CompressibleBytes(kLarge), PkZip::ZIP_ENCRYPTION_AES256, PkZip::ZIP_COMPRESSION_DEFLATE},
        {"text plain", CompressibleBytes(kLarge), PkZip::ZIP_ENCRYPTION_NONE, PkZip::ZIP_COMPRESSION_DEFLATE},
        {"stored AES", RandomBytes(kLarge), PkZip::ZIP_ENCRYPTION_AES128, PkZip::ZIP_COMPRESSION_STORED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteArchive(Path(), {{"file", c.data, c.method}}, c.mode);
        const std::string zip = ReadFile(Path());
        for (const size_t chunk : {size_t{1000}, size_t{65536}, size_t{1} << 20}) {
            EXPECT_EQ(Read(zip, chunk), c.data) << chunk;
        }
    }
}

// The authentication code, the CRC-32 and the sizes are still checked in the last read, with
// the stages on threads of their own.
TEST_F(ZipReadMtTest, ErrorsOfLargeEntries) {
    for (const auto mode : {PkZip::ZIP_COMPRESSION_DEFLATE, PkZip::ZIP_COMPRESSION_STORED}) {
        SCOPED_TRACE(mode);
        WriteArchive(Path(), {{"file", RandomBytes(kLarge), PkZip::ZIP_ENCRYPTION_AES128}}, mode);
        const std::string zip = ReadFile(Path());
        const size_t central = CentralOffset(zip);
        const size_t central_extra = central + CentralHeader::kSize + 4;
        auto flipped = [&](size_t at) {
            std::string copy = zip;
            copy[at] ^= 0x01;
            return copy;
        };
        auto central_header = [&](auto change) { return Patched<CentralHeader>(zip, central, change); };
        auto uncompressed = [&](int64_t delta) {
            return Patched<Zip64Extra>(zip, central_extra, [&](Zip64Extra& e) { e.uncompressed_size += delta; });
        };
        // Random data deflates to pieces of 256 KiB in stored blocks: 1000 bytes into the
        // fourth piece is inside a block, past the part read without threads.
        const auto local = DecodeAt<PkZip::LocalHeader>(zip, 0);
        const size_t ciphertext = PkZip::LocalHeader::kSize + local.name_length + local.extra_length + 8 + 2;
        const size_t piece = mode == PkZip::ZIP_COMPRESSION_DEFLATE ? 4 * (65535 + 5) + 4 + 5 : 262144;
        const size_t middle = ciphertext + 3 * piece + 1000;
        const struct {
            std::string zip;
            std::string message;
        } cases[] = {
            {flipped(middle), "Bad HMAC CRC"},
            {flipped(central - PkZip::kAesCodeLength - 1), "Bad HMAC CRC"},
            {flipped(central - 1), "Bad HMAC CRC"},
            {central_header([](CentralHeader& h) { h.crc32 ^= 1; }), "Bad CRC-32 for zip entry: 'file'"},
            {uncompressed(-10), "Bad CRC-32 for zip entry: 'file'"},
            {uncompressed(+10), "incomplete or truncated stream"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(Read(c.zip), c.message);
        }
    }
}

// Readers of one archive at once: some read to the end, some close their entry half-way (a
// cancelled restore), some read a damaged copy.
TEST_F(ZipReadMtTest, ManyConcurrentReaders) {
    const std::string data = CompressibleBytes(kLarge);
    WriteArchive(Path(), {{"file", data, PkZip::ZIP_ENCRYPTION_AES128}, {"other", RandomBytes(kLarge)}});
    const std::string damaged_path = dir_ / "damaged.zip";
    WriteArchive(damaged_path, {{"file", data, PkZip::ZIP_ENCRYPTION_AES128}});
    std::string damaged = ReadFile(damaged_path);
    damaged[CentralOffset(damaged) / 2] ^= 0x10;
    WriteFile(damaged_path, damaged);
    const std::string damaged_error = ThrownText([&] { ReadEntry(*OpenArchive(damaged_path), "file"); });
    EXPECT_NE(damaged_error, "no error");

    // Reader i reads to the end, reads a damaged copy or closes half-way, as i % 3 says.
    const std::vector<std::string> outcomes = RunConcurrently(12, [&](int i) -> std::string {
        if (i % 3 == 1) {
            return ThrownText([&] { ReadEntry(*OpenArchive(damaged_path), "file"); });
        }
        auto reader = OpenArchive(Path());
        auto stream = reader->Open("file");
        if (i % 3 == 0) {
            return ReadAll(*stream) == data ? "complete" : "wrong data";
        }
        std::vector<char> buffer(65536);
        size_t n = 0;
        std::string head;
        while (head.size() < kLarge / 2 && stream->ReadEx(buffer.data(), buffer.size(), n)) {
            head.append(buffer.data(), n);
        }
        stream.reset();
        return head == data.substr(0, head.size()) && ReadEntry(*reader, "other").size() == kLarge
                   ? "closed"
                   : "wrong data";
    });
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i], i % 3 == 0 ? "complete" : i % 3 == 1 ? damaged_error : "closed") << i;
    }
}

}  // namespace
