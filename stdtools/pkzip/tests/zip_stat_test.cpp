/*
 * Runs ZipStat on small files and checks how it finds and interprets the end records of an
 * archive. There are three outcomes: false for a stream that is no archive, true with the info
 * filled in, and an exception for an archive whose end records make no sense. Archives of the
 * writer exercise the zip64 records, those of BuildArchive the plain end record.
 */
#include <gtest/gtest.h>

#include "common/os_file.h"
#include "pkzip/zip_stat.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

// Stat passes on the result of ZipStat, while StatError keeps just the text that was thrown. A
// plain false therefore shows up in StatError as "no error", which keeps "no archive" apart from
// "malformed archive".
class ZipStatTest : public ::testing::Test {
protected:
    // Runs ZipStat on a file holding `bytes`.
    bool Stat(const std::string& bytes, PkZip::ZipStatInfo& info) {
        WriteFile(dir_ / "f", bytes);
        Common::FileStream file = Common::FileStream::OpenFileI(dir_ / "f");
        return PkZip::ZipStat(file, info);
    }
    std::string StatError(const std::string& bytes) {
        PkZip::ZipStatInfo info;
        return ThrownText([&] { Stat(bytes, info); });
    }
    std::string Archive(const std::vector<Entry>& entries) {
        WriteArchive(dir_ / "a.zip", entries);
        return ReadFile(dir_ / "a.zip");
    }

    TestSupport::TempDir dir_;
};

std::string Comment(const PkZip::ZipStatInfo& info) {
    // Built from pointer and size, so zero bytes in the comment are kept and no terminator is
    // needed.
    return std::string(reinterpret_cast<const char*>(info.comment.get()), info.comment.size());
}

}  // namespace

TEST_F(ZipStatTest, ShortOrUnsignedStreamsAreNoArchives) {
    PkZip::ZipStatInfo info;
    EXPECT_FALSE(Stat("", info));
    EXPECT_FALSE(Stat(std::string(21, '\0'), info));
    // 70000 bytes are more than a record of 22 bytes with the longest comment of 65535 can span.
    EXPECT_FALSE(Stat(RandomBytes(70000), info));
    // A signature too close to the end for a whole record does not count.
    EXPECT_FALSE(Stat(std::string(30, 'x') + "PK\x05\x06" + std::string(10, '\0'), info));
}

TEST_F(ZipStatTest, ArchiveOfTheWriter) {
    const std::string zip = Archive({{"a", "hello"}, {"b", "world"}});
    PkZip::ZipStatInfo info;
    ASSERT_TRUE(Stat(zip, info));
    EXPECT_EQ(info.signature, PkZip::kZip64EndOfCentralDirSignature);
    EXPECT_EQ(info.disk_number, 0u);
    EXPECT_EQ(info.central_dir_disk, 0u);
    EXPECT_EQ(info.entries_on_disk, 2u);
    EXPECT_EQ(info.total_entries, 2u);
    // Per entry 46 bytes of fixed header, 1 of name and 32 of zip64 extra: 158 in all.
    EXPECT_EQ(info.central_dir_size, 2u * (46 + 1 + 32));
    EXPECT_EQ(info.central_dir_offset, TrailerOf(zip).zip64 - info.central_dir_size);
    EXPECT_EQ(info.archive_start, 0);
    EXPECT_TRUE(info.comment.empty());

    ASSERT_TRUE(Stat(std::string(100, 's') + zip, info));
    // The 100 bytes in front are found from where the directory lies compared with its recorded
    // offset.
    EXPECT_EQ(info.archive_start, 100);
}

TEST_F(ZipStatTest, PlainEndRecordAndBytesBehindItAsComment) {
    const std::string zip = BuildArchive({StoredEntry("a", "abc")}, "stub");
    PkZip::ZipStatInfo info;
    ASSERT_TRUE(Stat(zip, info));
    EXPECT_EQ(info.signature, PkZip::kEndOfCentralDirSignature);
    EXPECT_EQ(info.total_entries, 1u);
    EXPECT_EQ(info.archive_start, 4);

    // The comment length field is not consulted: whatever follows the record is the comment.
    ASSERT_TRUE(Stat(zip + "trailing bytes", info));
    EXPECT_EQ(Comment(info), "trailing bytes");
    // The bytes behind the record leave the start at 4, the length of "stub".
    EXPECT_EQ(info.archive_start, 4);
}

TEST_F(ZipStatTest, MalformedEndRecords) {
    const std::string zip = Archive({{"a", "hello"}});
    const Trailer trailer = TrailerOf(zip);
    auto zip64 = [&](auto change) { return Patched<PkZip::Zip64EndRecord>(zip, trailer.zip64, change); };
    auto locator = [&](auto change) { return Patched<PkZip::Zip64Locator>(zip, trailer.locator, change); };

    const std::string other_disk = locator([](PkZip::Zip64Locator& l) { l.zip64_record_disk = 1; });
    const std::string two_disks = locator([](PkZip::Zip64Locator& l) { l.total_disks = 2; });
    // The low 32 bits of the size stay correct, so cutting the value to 32 bits would hide the
    // error.
    const std::string big_directory =
        zip64([](PkZip::Zip64EndRecord& r) { r.central_dir_size += uint64_t{1} << 32; });
    const std::string huge_offset = zip64([](PkZip::Zip64EndRecord& r) { r.central_dir_offset = UINT64_MAX; });
    // Size and offset wrap around to a small number.
    const std::string wrapping = zip64([](PkZip::Zip64EndRecord& r) {
        r.central_dir_offset = UINT64_MAX;
        // The sum wraps to 0x79 = 121, a position inside this file, so checking the sum alone
        // would let it pass.
        r.central_dir_size = 0x79 + 1;
    });

    EXPECT_EQ(StatError(other_disk), "zipfiles that span multiple disks are not supported");
    EXPECT_EQ(StatError(two_disks), "zipfiles that span multiple disks are not supported");
    EXPECT_EQ(StatError(big_directory), "malformed central directory location");
    EXPECT_EQ(StatError(huge_offset), "malformed central directory location");
    EXPECT_EQ(StatError(wrapping), "malformed central directory location");

    const std::string plain = BuildArchive({StoredEntry("a", "abc")});
    // 0xFFFFFFF0 lies just below the zip64 mark 0xFFFFFFFF, so it counts as a real offset, far
    // past the end of the file.
    EXPECT_EQ(StatError(Patched<PkZip::EndRecord>(plain, plain.size() - PkZip::EndRecord::kSize,
                                                  [](PkZip::EndRecord& r) { r.central_dir_offset = 0xFFFFFFF0; })),
              "malformed central directory location");
}
