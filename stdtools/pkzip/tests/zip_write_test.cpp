#include <gtest/gtest.h>

#include <dirent.h>

#include <ctime>

#include "common/os_file.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "pkzip/zlib_error.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

constexpr time_t kMtime = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr uint16_t kDosTime = 22 * 2048 + 13 * 32 + 20 / 2;
constexpr uint16_t kDosDate = (2023 - 1980) * 512 + 11 * 32 + 14;

std::unique_ptr<PkZip::ZipWriter> NewWriter(const std::string& path,
                                            PkZip::ZipCompressionMode mode = PkZip::ZIP_COMPRESSION_DEFLATE,
                                            bool with_password = true) {
    return PkZip::CreateNewZipFile(path, mode, 65536, PkZip::ZIP_EXTENSION_NONE,
                                   with_password ? PkZip::CreateZipEncryptor(kPassword) : nullptr, nullptr);
}

// Checks the 32-byte Zip64 extra field at `at`.
void ExpectZip64Extra(const std::string& zip, size_t at, uint64_t uncompressed, uint64_t compressed,
                      uint64_t offset) {
    EXPECT_EQ(Le16(zip, at), 0x0001);
    EXPECT_EQ(Le16(zip, at + 2), 28);
    EXPECT_EQ(Le64(zip, at + 4), uncompressed);
    EXPECT_EQ(Le64(zip, at + 12), compressed);
    EXPECT_EQ(Le64(zip, at + 20), offset);
    EXPECT_EQ(Le32(zip, at + 28), 0u);
}

// Checks the Zip64 end record, its locator and the end record at the end of `zip`.
void ExpectEndRecords(const std::string& zip, uint64_t entries, uint64_t directory_offset,
                      uint64_t directory_size, const std::string& comment = "") {
    const size_t end = zip.size() - 22 - comment.size();
    const size_t locator = end - 20;
    const size_t zip64 = locator - 56;
    EXPECT_EQ(Le32(zip, zip64), 0x06064b50u);
    EXPECT_EQ(Le64(zip, zip64 + 4), 44u);
    EXPECT_EQ(Le16(zip, zip64 + 12), 20);
    EXPECT_EQ(Le16(zip, zip64 + 14), 20);
    EXPECT_EQ(Le32(zip, zip64 + 16), 0u);
    EXPECT_EQ(Le32(zip, zip64 + 20), 0u);
    EXPECT_EQ(Le64(zip, zip64 + 24), entries);
    EXPECT_EQ(Le64(zip, zip64 + 32), entries);
    EXPECT_EQ(Le64(zip, zip64 + 40), directory_size);
    EXPECT_EQ(Le64(zip, zip64 + 48), directory_offset);
    EXPECT_EQ(Le32(zip, locator), 0x07064b50u);
    EXPECT_EQ(Le32(zip, locator + 4), 0u);
    EXPECT_EQ(Le64(zip, locator + 8), directory_offset + directory_size);
    EXPECT_EQ(Le32(zip, locator + 16), 1u);
    EXPECT_EQ(Le32(zip, end), 0x06054b50u);
    EXPECT_EQ(Le32(zip, end + 4), 0u);
    EXPECT_EQ(Le16(zip, end + 8), 0xFFFF);
    EXPECT_EQ(Le16(zip, end + 10), 0xFFFF);
    EXPECT_EQ(Le32(zip, end + 12), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(zip, end + 16), 0xFFFFFFFFu);
    EXPECT_EQ(Le16(zip, end + 20), comment.size());
    EXPECT_EQ(zip.substr(end + 22), comment);
}

size_t OpenDescriptors() {
    size_t count = 0;
    DIR* listing = opendir("/proc/self/fd");
    while (listing != nullptr && readdir(listing) != nullptr) {
        ++count;
    }
    closedir(listing);
    return count;
}

}  // namespace

TEST(ZipWriteTest, ArchiveWithoutEntriesIsTheEndRecordsAlone) {
    TestSupport::TempDir dir;
    auto writer = NewWriter(dir / "a.zip");
    writer->Finalize();
    const std::string zip = ReadFile(dir / "a.zip");
    ASSERT_EQ(zip.size(), 98u);
    ExpectEndRecords(zip, 0, 0, 0);

    auto commented = NewWriter(dir / "b.zip");
    commented->SetComment("note", 4);
    commented->Finalize();
    const std::string with_comment = ReadFile(dir / "b.zip");
    ASSERT_EQ(with_comment.size(), 102u);
    ExpectEndRecords(with_comment, 0, 0, 0, "note");
}

TEST(ZipWriteTest, StoredEntryLayout) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"a", "hello", PkZip::ZIP_ENCRYPTION_NONE, kMtime}},
                 PkZip::ZIP_COMPRESSION_STORED);
    const std::string zip = ReadFile(dir / "a.zip");
    ASSERT_EQ(zip.size(), 30u + 1 + 32 + 5 + 46 + 1 + 32 + 98);

    EXPECT_EQ(Le32(zip, 0), 0x04034b50u);
    EXPECT_EQ(Le16(zip, 4), 20);
    EXPECT_EQ(Le16(zip, 6), 0);
    EXPECT_EQ(Le16(zip, 8), 0);
    EXPECT_EQ(Le16(zip, 10), kDosTime);
    EXPECT_EQ(Le16(zip, 12), kDosDate);
    EXPECT_EQ(Le32(zip, 14), Crc32("hello"));
    EXPECT_EQ(Le32(zip, 18), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(zip, 22), 0xFFFFFFFFu);
    EXPECT_EQ(Le16(zip, 26), 1);
    EXPECT_EQ(Le16(zip, 28), 32);
    EXPECT_EQ(zip.substr(30, 1), "a");
    ExpectZip64Extra(zip, 31, 5, 5, 0);
    EXPECT_EQ(zip.substr(63, 5), "hello");

    const size_t central = 68;
    EXPECT_EQ(Le32(zip, central), 0x02014b50u);
    EXPECT_EQ(Le16(zip, central + 4), 20);
    EXPECT_EQ(Le16(zip, central + 6), 20);
    EXPECT_EQ(Le16(zip, central + 8), 0);
    EXPECT_EQ(Le16(zip, central + 10), 0);
    EXPECT_EQ(Le16(zip, central + 12), kDosTime);
    EXPECT_EQ(Le16(zip, central + 14), kDosDate);
    EXPECT_EQ(Le32(zip, central + 16), Crc32("hello"));
    EXPECT_EQ(Le32(zip, central + 20), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(zip, central + 24), 0xFFFFFFFFu);
    EXPECT_EQ(Le16(zip, central + 28), 1);
    EXPECT_EQ(Le16(zip, central + 30), 32);
    EXPECT_EQ(Le16(zip, central + 32), 0);
    EXPECT_EQ(Le16(zip, central + 34), 0);
    EXPECT_EQ(Le16(zip, central + 36), 0);
    EXPECT_EQ(Le32(zip, central + 38), 0x01800000u);
    EXPECT_EQ(Le32(zip, central + 42), 0xFFFFFFFFu);
    EXPECT_EQ(zip.substr(central + 46, 1), "a");
    ExpectZip64Extra(zip, central + 47, 5, 5, 0);
    ExpectEndRecords(zip, 1, central, 79);
}

TEST(ZipWriteTest, AesEntryLayout) {
    TestSupport::TempDir dir;
    const std::string data = CompressibleBytes(5000);
    for (const auto& [method, salt] :
         {std::pair{PkZip::ZIP_ENCRYPTION_AES128, 8u}, std::pair{PkZip::ZIP_ENCRYPTION_AES192, 12u},
          std::pair{PkZip::ZIP_ENCRYPTION_AES256, 16u}}) {
        SCOPED_TRACE(method);
        WriteArchive(dir / "a.zip", {{"data", data, method, kMtime}});
        const std::string zip = ReadFile(dir / "a.zip");
        EXPECT_EQ(Le16(zip, 6), 0x0001);
        EXPECT_EQ(Le16(zip, 8), 99);
        EXPECT_EQ(Le32(zip, 14), Crc32(data));
        EXPECT_EQ(Le16(zip, 28), 43);
        const size_t aes = 30 + 4 + 32;
        EXPECT_EQ(Le16(zip, aes), 0x9901);
        EXPECT_EQ(Le16(zip, aes + 2), 7);
        EXPECT_EQ(Le16(zip, aes + 4), 2);
        EXPECT_EQ(zip.substr(aes + 6, 2), "AE");
        EXPECT_EQ(static_cast<uint8_t>(zip[aes + 8]), method);
        EXPECT_EQ(Le16(zip, aes + 9), 8);
        // Everything after the header counts: salt, verifier, ciphertext, code.
        const uint64_t compressed = Le64(zip, 34 + 12);
        EXPECT_EQ(compressed, salt + 2 + RawDeflate(data).size() + 10);
        const size_t central = aes + 11 + compressed;
        EXPECT_EQ(Le32(zip, central), 0x02014b50u);
        EXPECT_EQ(Le16(zip, central + 8), 0x0001);
        EXPECT_EQ(Le16(zip, central + 10), 99);
        EXPECT_EQ(Le16(zip, central + 30), 43);
        EXPECT_EQ(zip.substr(central + 46 + 4 + 32, 11), zip.substr(aes, 11));
    }
}

TEST(ZipWriteTest, EmptyDeflatedEntryHoldsAnEmptyFinalBlock) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"e", ""}});
    const std::string zip = ReadFile(dir / "a.zip");
    EXPECT_EQ(Le16(zip, 8), 8);
    EXPECT_EQ(Le32(zip, 14), 0u);
    ExpectZip64Extra(zip, 31, 0, 2, 0);
    EXPECT_EQ(zip.substr(63, 2), std::string("\x03\x00", 2));
    auto reader = OpenArchive(dir / "a.zip");
    EXPECT_EQ(ReadEntry(*reader, "e"), "");
}

TEST(ZipWriteTest, ModificationTimeZeroIsTheMomentOfOpeningInUtc) {
    TestSupport::TempDir dir;
    const time_t before = time(nullptr);
    WriteArchive(dir / "a.zip", {{"a", "x", PkZip::ZIP_ENCRYPTION_NONE, 0}});
    const time_t after = time(nullptr);
    auto reader = OpenArchive(dir / "a.zip");
    const time_t stored = ListEntries(*reader).at(0).modification_time;
    // DOS times have a resolution of two seconds.
    EXPECT_GE(stored, before - 2);
    EXPECT_LE(stored, after);
}

TEST(ZipWriteTest, DirectoryNamesGetDirectoryAttributes) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"sub/", ""}}, PkZip::ZIP_COMPRESSION_STORED);
    const std::string zip = ReadFile(dir / "a.zip");
    const size_t central = 30 + 4 + 32;
    EXPECT_EQ(Le32(zip, central + 38), 0x41FD0010u);
}

TEST(ZipWriteTest, DuplicateNamesAreBothStoredAndTheFirstIsOpened) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"same", "first"}, {"same", "second"}});
    auto reader = OpenArchive(dir / "a.zip");
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "same");
    EXPECT_EQ(entries[1].name, "same");
    EXPECT_EQ(ReadEntry(*reader, "same"), "first");
}

TEST(ZipWriteTest, ExistingArchiveKeepsItsStubAndCommentButNotItsEntries) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.zip";
    {
        auto writer = NewWriter(dir / "old.zip");
        StringReader data("old data");
        writer->Write(data, "old", {kMtime, PkZip::ZIP_ENCRYPTION_NONE});
        writer->SetComment("old comment", 11);
        writer->Finalize();
    }
    const std::string stub = RandomBytes(100, 3);
    WriteFile(path, stub + ReadFile(dir / "old.zip"));

    WriteArchive(path, {{"new", "new data"}});
    const std::string zip = ReadFile(path);
    EXPECT_EQ(zip.substr(0, 100), stub);
    EXPECT_EQ(Le32(zip, 100), 0x04034b50u);
    EXPECT_EQ(zip.substr(zip.size() - 11), "old comment");
    auto reader = OpenArchive(path);
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "new");
    EXPECT_EQ(ReadEntry(*reader, "new"), "new data");
}

TEST(ZipWriteTest, FileThatIsNotAnArchiveIsEmptiedFirst) {
    TestSupport::TempDir dir;
    WriteFile(dir / "a.zip", RandomBytes(5000));
    auto writer = NewWriter(dir / "a.zip");
    writer->Finalize();
    EXPECT_EQ(ReadFile(dir / "a.zip").size(), 98u);
}

TEST(ZipWriteTest, WritesAfterFlushAndSecondFlushChangeNothing) {
    TestSupport::TempDir dir;
    auto writer = NewWriter(dir / "a.zip");
    {
        auto entry = writer->OpenForWrite("a", {kMtime, PkZip::ZIP_ENCRYPTION_AES128});
        entry->Write("kept", 4);
        entry->Flush();
        entry->Write("ignored", 7);
        entry->Flush();
    }
    writer->Finalize();
    auto reader = OpenArchive(dir / "a.zip");
    EXPECT_EQ(ReadEntry(*reader, "a"), "kept");
}

TEST(ZipWriteTest, DroppedEntryLeavesNoBytesBehindTheEndRecord) {
    TestSupport::TempDir dir;
    const std::string path = dir / "a.zip";
    auto writer = NewWriter(path, PkZip::ZIP_COMPRESSION_STORED);
    {
        auto dropped = writer->OpenForWrite("dropped", {kMtime, PkZip::ZIP_ENCRYPTION_NONE});
        const std::string big = RandomBytes(100000);
        dropped->Write(big.data(), big.size());
    }
    StringReader small("small");
    writer->Write(small, "kept", {kMtime, PkZip::ZIP_ENCRYPTION_NONE});
    writer->Finalize();
    const std::string zip = ReadFile(path);
    ASSERT_EQ(zip.size(), 30u + 4 + 32 + 5 + 46 + 4 + 32 + 98);
    ExpectEndRecords(zip, 1, 71, 82);
    auto reader = OpenArchive(path);
    EXPECT_EQ(ListEntries(*reader).size(), 1u);
    EXPECT_EQ(ReadEntry(*reader, "kept"), "small");
}

TEST(ZipWriteTest, RefusedEntries) {
    TestSupport::TempDir dir;
    auto writer = NewWriter(dir / "a.zip", PkZip::ZIP_COMPRESSION_DEFLATE, false);
    const struct {
        std::string name;
        PkZip::ZipEncryptionMethod method;
        std::string message;
    } cases[] = {
        {"", PkZip::ZIP_ENCRYPTION_NONE, "Can't write zip entry with empty file name"},
        {"x", PkZip::ZIP_ENCRYPTION_AES128, "No password provided for zip entry with AES encryption: 'x'"},
        {"y", PkZip::ZIP_ENCRYPTION_AES256, "No password provided for zip entry with AES encryption: 'y'"},
        {"z", PkZip::ZIP_ENCRYPTION_PKWARE, "No password provided for zip entry with PKWARE encryption: 'z'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorOf([&] { writer->OpenForWrite(c.name, {kMtime, c.method}); }), c.message);
    }
    // Nothing was written by the refused entries.
    writer->Finalize();
    EXPECT_EQ(ReadFile(dir / "a.zip").size(), 98u);

    auto with_password = NewWriter(dir / "b.zip");
    EXPECT_EQ(ErrorOf([&] {
                  with_password->OpenForWrite("p", {kMtime, PkZip::ZIP_ENCRYPTION_PKWARE});
              }),
              "No password provided for zip entry with PKWARE encryption: 'p'");
}

TEST(ZipWriteTest, FinalizeClosesTheArchiveFile) {
    TestSupport::TempDir dir;
    const size_t before = OpenDescriptors();
    auto writer = NewWriter(dir / "a.zip");
    EXPECT_EQ(OpenDescriptors(), before + 1);
    writer->Finalize();
    // Closed (and its close checked) while the writer still exists.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ZipWriteTest, OneEntryAtATimeAndNothingAfterFinalize) {
    TestSupport::TempDir dir;
    auto writer = NewWriter(dir / "a.zip");
    auto open = writer->OpenForWrite("first", {});
    EXPECT_EQ(ErrorOf([&] { writer->OpenForWrite("second", {}); }),
              "Can't open zip entry 'second' while another one is open");
    open.reset();
    writer->Finalize();
    EXPECT_EQ(ErrorOf([&] { writer->OpenForWrite("late", {}); }), "zip archive is already finalized");
    EXPECT_EQ(ErrorOf([&] { writer->Finalize(); }), "zip archive is already finalized");
}

TEST(ZipWriteTest, ZlibErrorMessages) {
    const struct {
        const char* zlib_message;
        int code;
        std::string expected;
    } cases[] = {
        {"whatever zlib says", -6, "zlib error: -6 while compressing data: library version mismatch"},
        {nullptr, -6, "zlib error: -6 while compressing data: library version mismatch"},
        {"invalid block type", -3, "zlib error: -3 while compressing data: invalid block type"},
        {nullptr, -5, "zlib error: -5 while compressing data: incomplete or truncated stream"},
        {nullptr, -3, "zlib error: -3 while compressing data: invalid input data"},
        {nullptr, -2, "zlib error: -2 while compressing data: inconsistent stream state"},
        {nullptr, -4, "zlib error: -4 while compressing data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PkZip::FormatZlibError(c.zlib_message, c.code, "while compressing data"), c.expected);
    }
}
