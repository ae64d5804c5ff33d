#include <gtest/gtest.h>

#include "common/os_file.h"
#include "pkzip/zip_stat.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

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
        return ErrorOf([&] { Stat(bytes, info); });
    }
    std::string Archive(const std::vector<Entry>& entries) {
        WriteArchive(dir_ / "a.zip", entries);
        return ReadFile(dir_ / "a.zip");
    }

    TestSupport::TempDir dir_;
};

std::string Comment(const PkZip::ZipStatInfo& info) {
    return std::string(reinterpret_cast<const char*>(info.comment.get()), info.comment.size());
}

}  // namespace

TEST_F(ZipStatTest, ShortOrUnsignedStreamsAreNoArchives) {
    PkZip::ZipStatInfo info;
    EXPECT_FALSE(Stat("", info));
    EXPECT_FALSE(Stat(std::string(21, '\0'), info));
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
    EXPECT_EQ(info.central_dir_size, 2u * (46 + 1 + 32));
    EXPECT_EQ(info.central_dir_offset, zip.size() - 98 - info.central_dir_size);
    EXPECT_EQ(info.archive_start, 0);
    EXPECT_TRUE(info.comment.empty());

    ASSERT_TRUE(Stat(std::string(100, 's') + zip, info));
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
    EXPECT_EQ(info.archive_start, 4);
}

TEST_F(ZipStatTest, MalformedEndRecords) {
    const std::string zip = Archive({{"a", "hello"}});
    const size_t zip64 = zip.size() - 98;
    const size_t locator = zip.size() - 42;

    std::string other_disk = zip;
    PutLe32(other_disk, locator + 4, 1);
    std::string two_disks = zip;
    PutLe32(two_disks, locator + 16, 2);
    std::string big_directory = zip;
    PutLe32(big_directory, zip64 + 44, 1);  // central directory size beyond 4 GiB
    std::string huge_offset = zip;
    for (size_t i = 0; i < 8; ++i) {
        huge_offset[zip64 + 48 + i] = '\xff';
    }
    std::string wrapping = huge_offset;  // size + offset wrap around to a small number
    PutLe32(wrapping, zip64 + 40, 0x79 + 1);
    for (size_t i = 4; i < 8; ++i) {
        wrapping[zip64 + 40 + i] = 0;
    }

    EXPECT_EQ(StatError(other_disk), "zipfiles that span multiple disks are not supported");
    EXPECT_EQ(StatError(two_disks), "zipfiles that span multiple disks are not supported");
    EXPECT_EQ(StatError(big_directory), "malformed central directory location");
    EXPECT_EQ(StatError(huge_offset), "malformed central directory location");
    EXPECT_EQ(StatError(wrapping), "malformed central directory location");

    std::string plain = BuildArchive({StoredEntry("a", "abc")});
    PutLe32(plain, plain.size() - 6, 0xFFFFFFF0);  // central directory offset
    EXPECT_EQ(StatError(plain), "malformed central directory location");
}
