/*
 * Checks the ZIP writer by what ends up on disk. Most tests write a small archive into a temporary
 * directory, load it as a string and decode its records at offsets worked out from the record
 * sizes, or open it again with the reader. The layout tests rest on one rule: the writer uses
 * Zip64 fields even for tiny entries, so sizes and offsets can be predicted to the byte. Other
 * tests pin the life cycle of the writer, in which entries are opened one at a time, flushed to
 * complete them, and followed by a single Finalize. The last one covers the text of zlib errors.
 */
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
// Hours, minutes and seconds packed into 5, 6 and 5 bits. Seconds are stored halved, so 20 becomes
// 10, and odd seconds can't be expressed.
constexpr uint16_t kDosTime = 22 * 2048 + 13 * 32 + 20 / 2;
// Years count from 1980 and sit above 4 bits of month and 5 bits of day: 43 * 512 + 11 * 32 + 14 =
// 0x576E.
constexpr uint16_t kDosDate = (2023 - 1980) * 512 + 11 * 32 + 14;

std::unique_ptr<PkZip::ZipWriter> NewWriter(const std::string& path,
                                            PkZip::ZipCompressionMode mode = PkZip::ZIP_COMPRESSION_DEFLATE,
                                            bool with_password = true) {
    // Without a password the writer gets no encryptor at all, which RefusedEntries relies on.
    return PkZip::CreateNewZipFile(path, {65536, mode}, with_password ? PkZip::CreateZipEncryptor(kPassword) : nullptr);
}

using PkZip::AesExtra;
using PkZip::CentralHeader;
using PkZip::EndRecord;
using PkZip::LocalHeader;
using PkZip::Zip64EndRecord;
using PkZip::Zip64Extra;
using PkZip::Zip64Locator;

// Checks the Zip64 extra field at `at`.
void ExpectZip64Extra(const std::string& zip, size_t at, uint64_t uncompressed, uint64_t compressed,
                      uint64_t offset) {
    const auto extra = DecodeAt<Zip64Extra>(zip, at);
    EXPECT_EQ(extra.uncompressed_size, uncompressed);
    EXPECT_EQ(extra.compressed_size, compressed);
    EXPECT_EQ(extra.local_header_offset, offset);
    EXPECT_EQ(extra.disk_number, 0u);
}

// Checks the Zip64 end record, its locator and the end record at the end of `zip`.
void ExpectEndRecords(const std::string& zip, uint64_t entries, uint64_t directory_offset,
                      uint64_t directory_size, const std::string& comment = "") {
    // The comment length has to be known in advance, because the records are located backwards
    // from the end of the file.
    const Trailer trailer = TrailerOf(zip, comment.size());
    const auto zip64 = DecodeAt<Zip64EndRecord>(zip, trailer.zip64);
    // The record size leaves out the signature and the size field itself: 56 - 12 = 44.
    EXPECT_EQ(zip64.record_size, 44u);
    EXPECT_EQ(zip64.version_made_by, 20);
    EXPECT_EQ(zip64.version_needed, 20);
    EXPECT_EQ(zip64.disk_number, 0u);
    EXPECT_EQ(zip64.central_dir_disk, 0u);
    EXPECT_EQ(zip64.entries_on_disk, entries);
    EXPECT_EQ(zip64.total_entries, entries);
    EXPECT_EQ(zip64.central_dir_size, directory_size);
    EXPECT_EQ(zip64.central_dir_offset, directory_offset);
    const auto locator = DecodeAt<Zip64Locator>(zip, trailer.locator);
    EXPECT_EQ(locator.zip64_record_disk, 0u);
    // The Zip64 end record directly follows the central directory, so its offset is the
    // directory's start plus its length.
    EXPECT_EQ(locator.zip64_record_offset, directory_offset + directory_size);
    EXPECT_EQ(locator.total_disks, 1u);
    const auto end = DecodeAt<EndRecord>(zip, trailer.end);
    EXPECT_EQ(end.disk_number, 0);
    EXPECT_EQ(end.central_dir_disk, 0);
    // The plain end record holds the largest values in all its count, size and offset fields, even
    // for an empty archive. They send a reader to the Zip64 record for the real ones.
    EXPECT_EQ(end.entries_on_disk, 0xFFFF);
    EXPECT_EQ(end.total_entries, 0xFFFF);
    EXPECT_EQ(end.central_dir_size, 0xFFFFFFFFu);
    EXPECT_EQ(end.central_dir_offset, 0xFFFFFFFFu);
    EXPECT_EQ(end.comment_length, comment.size());
    EXPECT_EQ(zip.substr(trailer.end + EndRecord::kSize), comment);
}

// The count includes the "." and ".." entries and the descriptor that opendir itself uses. Only
// the difference between two calls has a meaning, and it holds only if no other thread opens or
// closes files in between.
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
    // 56 bytes of Zip64 end record, 20 of locator and 22 of end record. The comment below adds its
    // 4 bytes to make 102.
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
    // Local header, name, Zip64 extra field and data, then central header, name and extra field,
    // then the end records: 245 bytes. Any change to the layout shows here first, and the ASSERT
    // stops the test before it decodes at wrong offsets.
    ASSERT_EQ(zip.size(), 30u + 1 + 32 + 5 + 46 + 1 + 32 + 98);

    const auto local = DecodeAt<LocalHeader>(zip, 0);
    EXPECT_EQ(local.version_needed, 20);
    EXPECT_EQ(local.flags, 0);
    EXPECT_EQ(local.method, 0);
    EXPECT_EQ(local.dos_time, kDosTime);
    EXPECT_EQ(local.dos_date, kDosDate);
    EXPECT_EQ(local.crc32, Crc32("hello"));
    // The 32-bit size fields are filled with the marker value although 5 would fit; the real sizes
    // are in the extra field, whose 32 bytes are a 4-byte chunk header, three 8-byte values and a
    // 4-byte disk number.
    EXPECT_EQ(local.compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(local.uncompressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(local.name_length, 1);
    EXPECT_EQ(local.extra_length, 32);
    EXPECT_EQ(zip.substr(LocalHeader::kSize, 1), "a");
    ExpectZip64Extra(zip, LocalHeader::kSize + 1, 5, 5, 0);
    const size_t data_at = LocalHeader::kSize + 1 + Zip64Extra::kSize;
    EXPECT_EQ(zip.substr(data_at, 5), "hello");

    // 30 + 1 + 32 + 5 = 68. This is also the directory offset that the end records must give, with
    // a directory size of 46 + 1 + 32 = 79.
    const size_t central_at = data_at + 5;
    const auto central = DecodeAt<CentralHeader>(zip, central_at);
    EXPECT_EQ(central.version_made_by, 20);
    EXPECT_EQ(central.version_needed, 20);
    EXPECT_EQ(central.flags, 0);
    EXPECT_EQ(central.method, 0);
    EXPECT_EQ(central.dos_time, kDosTime);
    EXPECT_EQ(central.dos_date, kDosDate);
    EXPECT_EQ(central.crc32, Crc32("hello"));
    EXPECT_EQ(central.compressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(central.uncompressed_size, 0xFFFFFFFFu);
    EXPECT_EQ(central.name_length, 1);
    EXPECT_EQ(central.extra_length, 32);
    EXPECT_EQ(central.comment_length, 0);
    EXPECT_EQ(central.disk_start, 0);
    EXPECT_EQ(central.internal_attributes, 0);
    EXPECT_EQ(central.external_attributes, 0x01800000u);
    EXPECT_EQ(central.local_header_offset, 0xFFFFFFFFu);
    EXPECT_EQ(zip.substr(central_at + CentralHeader::kSize, 1), "a");
    ExpectZip64Extra(zip, central_at + CentralHeader::kSize + 1, 5, 5, 0);
    ExpectEndRecords(zip, 1, central_at, CentralHeader::kSize + 1 + Zip64Extra::kSize);
}

TEST(ZipWriteTest, AesEntryLayout) {
    TestSupport::TempDir dir;
    const std::string data = CompressibleBytes(5000);
    // The 4 is the length of the entry name "data". The AES extra field comes straight after the
    // Zip64 one.
    const size_t local_zip64 = LocalHeader::kSize + 4;
    const size_t local_aes = local_zip64 + Zip64Extra::kSize;
    for (const auto& [method, salt] :
         {std::pair{PkZip::ZIP_ENCRYPTION_AES128, 8u}, std::pair{PkZip::ZIP_ENCRYPTION_AES192, 12u},
          std::pair{PkZip::ZIP_ENCRYPTION_AES256, 16u}}) {
        SCOPED_TRACE(method);
        WriteArchive(dir / "a.zip", {{"data", data, method, kMtime}});
        const std::string zip = ReadFile(dir / "a.zip");
        const auto local = DecodeAt<LocalHeader>(zip, 0);
        EXPECT_EQ(local.flags, 0x0001);
        // Method 99 marks an AES entry. The compression really used, 8 for deflate, is in the
        // `actual_method` of the AES extra field.
        EXPECT_EQ(local.method, 99);
        EXPECT_EQ(local.crc32, Crc32(data));
        // 32 bytes of Zip64 extra field plus 11 of AES extra field, which is a 4-byte chunk header
        // and 7 bytes of data.
        EXPECT_EQ(local.extra_length, 43);
        const auto aes = DecodeAt<AesExtra>(zip, local_aes);
        EXPECT_EQ(aes.chunk.id, 0x9901);
        EXPECT_EQ(aes.chunk.data_size, 7);
        EXPECT_EQ(aes.vendor_version, 2);
        // The vendor letters follow the 4-byte chunk header and the 2-byte vendor version.
        EXPECT_EQ(zip.substr(local_aes + 6, 2), "AE");
        // The enum values double as the strength codes in the file, so renumbering
        // ZipEncryptionMethod would change the format.
        EXPECT_EQ(aes.strength, method);
        EXPECT_EQ(aes.actual_method, 8);
        // Everything after the header counts: salt, verifier, ciphertext, code.
        const uint64_t compressed = DecodeAt<Zip64Extra>(zip, local_zip64).compressed_size;
        // Encryption keeps the length of the deflated data, so the overhead is fixed: 20, 24 or 28
        // bytes for the three key sizes, of which 2 are the verifier and 10 the code.
        EXPECT_EQ(compressed, salt + 2 + RawDeflate(data).size() + 10);
        const size_t central_at = local_aes + AesExtra::kSize + compressed;
        const auto central = DecodeAt<CentralHeader>(zip, central_at);
        EXPECT_EQ(central.flags, 0x0001);
        EXPECT_EQ(central.method, 99);
        EXPECT_EQ(central.extra_length, 43);
        EXPECT_EQ(zip.substr(central_at + CentralHeader::kSize + 4 + Zip64Extra::kSize, AesExtra::kSize),
                  zip.substr(local_aes, AesExtra::kSize));
    }
}

TEST(ZipWriteTest, EmptyDeflatedEntryHoldsAnEmptyFinalBlock) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"e", ""}});
    const std::string zip = ReadFile(dir / "a.zip");
    const auto local = DecodeAt<LocalHeader>(zip, 0);
    EXPECT_EQ(local.method, 8);
    EXPECT_EQ(local.crc32, 0u);
    ExpectZip64Extra(zip, LocalHeader::kSize + 1, 0, 2, 0);
    // Ten bits make up the block: the final flag, two bits for fixed Huffman codes and the
    // seven-bit end-of-block code, padded to two bytes. The length is passed explicitly because a
    // plain literal would stop at the zero byte.
    EXPECT_EQ(zip.substr(LocalHeader::kSize + 1 + Zip64Extra::kSize, 2), std::string("\x03\x00", 2));
    auto reader = OpenArchive(dir / "a.zip");
    EXPECT_EQ(ReadEntry(*reader, "e"), "");
}

TEST(ZipWriteTest, ModificationTimeZeroIsTheMomentOfOpeningInUtc) {
    TestSupport::TempDir dir;
    // The two clock readings bracket the moment the entry is opened. A time stored in local time
    // would fall outside them by the zone's offset on a machine that doesn't run in UTC.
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
    // Stored mode matters for the offset below: an empty stored entry has no data bytes, so the
    // central header follows the extra field directly, at 30 + 4 + 32 = 66. Deflate would put two
    // bytes in between.
    WriteArchive(dir / "a.zip", {{"sub/", ""}}, PkZip::ZIP_COMPRESSION_STORED);
    const std::string zip = ReadFile(dir / "a.zip");
    EXPECT_EQ(DecodeAt<CentralHeader>(zip, LocalHeader::kSize + 4 + Zip64Extra::kSize).external_attributes,
              0x41FD0010u);
}

TEST(ZipWriteTest, DuplicateNamesAreBothStoredAndTheFirstIsOpened) {
    TestSupport::TempDir dir;
    WriteArchive(dir / "a.zip", {{"same", "first"}, {"same", "second"}});
    auto reader = OpenArchive(dir / "a.zip");
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "same");
    EXPECT_EQ(entries[1].name, "same");
    // The writer doesn't reject a repeated name, and opening by name takes the first match. The
    // second entry is visible only through enumeration.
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
    // The offsets inside the old archive are left as they were, so they count from the end of the
    // stub and not from the start of the file.
    WriteFile(path, stub + ReadFile(dir / "old.zip"));

    WriteArchive(path, {{"new", "new data"}});
    const std::string zip = ReadFile(path);
    EXPECT_EQ(zip.substr(0, 100), stub);
    // DecodeAt throws if the signature is missing, so this proves that the new entry begins right
    // behind the stub, where the old one was.
    EXPECT_NO_THROW(DecodeAt<LocalHeader>(zip, 100));
    // WriteArchive sets no comment, so these bytes can only have been carried over from the old
    // archive.
    EXPECT_EQ(zip.substr(zip.size() - 11), "old comment");
    auto reader = OpenArchive(path);
    const auto entries = ListEntries(*reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "new");
    EXPECT_EQ(ReadEntry(*reader, "new"), "new data");
}

TEST(ZipWriteTest, FileThatIsNotAnArchiveIsEmptiedFirst) {
    TestSupport::TempDir dir;
    // Unlike the stub in the test above, these bytes have no archive behind them and are not kept:
    // the result is just the 98 bytes of an empty archive.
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
        // The first Flush completes the entry. What follows is dropped without an error, and the
        // entry can still be decrypted and read.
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
        // No Flush follows, so leaving the scope abandons the entry. Its 100000 bytes dwarf the
        // expected archive of 251, so any remainder would show in the file size.
        dropped->Write(big.data(), big.size());
    }
    StringReader small("small");
    writer->Write(small, "kept", {kMtime, PkZip::ZIP_ENCRYPTION_NONE});
    writer->Finalize();
    const std::string zip = ReadFile(path);
    ASSERT_EQ(zip.size(), 30u + 4 + 32 + 5 + 46 + 4 + 32 + 98);
    // The kept entry starts at offset 0, as if nothing had come before it: the directory begins at
    // 30 + 4 + 32 + 5 = 71 and takes 46 + 4 + 32 = 82 bytes.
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
        // All cases share one writer, so this also shows that a refused entry doesn't count as
        // open: otherwise the next case would get the message about another open entry.
        EXPECT_EQ(ThrownText([&] { writer->OpenForWrite(c.name, {kMtime, c.method}); }), c.message);
    }
    // Nothing was written by the refused entries.
    writer->Finalize();
    EXPECT_EQ(ReadFile(dir / "a.zip").size(), 98u);

    // PKWARE encryption is refused with the same message even when the writer has an encryptor
    // with a password.
    auto with_password = NewWriter(dir / "b.zip");
    EXPECT_EQ(ThrownText([&] {
                  with_password->OpenForWrite("p", {kMtime, PkZip::ZIP_ENCRYPTION_PKWARE});
              }),
              "No password provided for zip entry with PKWARE encryption: 'p'");
}

TEST(ZipWriteTest, FinalizeClosesTheArchiveFile) {
    TestSupport::TempDir dir;
    const size_t before = OpenDescriptors();
    auto writer = NewWriter(dir / "a.zip");
    // Creating the writer opens exactly one descriptor and holds it until Finalize.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    writer->Finalize();
    // Closed (and its close checked) while the writer still exists.
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ZipWriteTest, OneEntryAtATimeAndNothingAfterFinalize) {
    TestSupport::TempDir dir;
    auto writer = NewWriter(dir / "a.zip");
    // The returned stream has to be kept in a variable: its lifetime is what blocks a second
    // entry, and the reset below ends it.
    auto open = writer->OpenForWrite("first", {});
    EXPECT_EQ(ThrownText([&] { writer->OpenForWrite("second", {}); }),
              "Can't open zip entry 'second' while another one is open");
    open.reset();
    writer->Finalize();
    EXPECT_EQ(ThrownText([&] { writer->OpenForWrite("late", {}); }), "zip archive is already finalized");
    // Finalize is not idempotent; a repeated call throws like a late entry does.
    EXPECT_EQ(ThrownText([&] { writer->Finalize(); }), "zip archive is already finalized");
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
    // The cases fix an order of choice. Code -6 gets its own text even if zlib supplies a message;
    // for other codes zlib's message wins, and the built-in text is used when that is null. Code
    // -4 has no built-in text, so the result ends after the context, without a colon.
    for (const auto& c : cases) {
        EXPECT_EQ(PkZip::FormatZlibError(c.zlib_message, c.code, "while compressing data"), c.expected);
    }
}
