/*
 * Writes small archives, unpacks them with ExtractAll and checks what is then on disk: contents,
 * modification times, the error text and the absence of files that must not appear. The fixture
 * keeps the archive a.zip and the directory target below one temporary directory. Extract rewrites
 * the archive on each call but leaves the target alone, so a test can prepare links or older files
 * there, or extract twice, and see how the next extraction treats them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkzip/zip_read.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "zip_test_support.h"

using namespace PkZipTest;

namespace {

using TestSupport::Exists;

time_t ModificationTime(const std::string& path) {
    struct stat info;
    // A path that can't be examined gives -1, which none of the expected times equals.
    return stat(path.c_str(), &info) == 0 ? info.st_mtime : -1;
}

class ZipExtractTest : public ::testing::Test {
protected:
    std::string Extract(const std::vector<Entry>& entries, bool skip_unchanged = false) {
        WriteArchive(dir_ / "a.zip", entries);
        auto reader = OpenArchive(dir_ / "a.zip");
        // Only the extraction runs inside ThrownText. An exception from writing or opening the
        // archive is not turned into text and fails the test directly.
        return ThrownText([&] { reader->ExtractAll(Target(), skip_unchanged); });
    }
    std::string Target() const { return dir_ / "target"; }
    std::string Failure(const std::string& cause) const {
        return "Can't extract data from zip file '" + (dir_ / "a.zip") + "'; " + cause;
    }

    TestSupport::TempDir dir_;
};

}  // namespace

TEST_F(ZipExtractTest, EntriesLandBelowTheTarget) {
    const std::string data = RandomBytes(100000);
    // "sub/deeper" and "dot" have no entries of their own, so extraction must create missing
    // parent directories. The leading "./" must simply drop out of the path.
    ASSERT_EQ(Extract({{"top.txt", "top", PkZip::ZIP_ENCRYPTION_NONE, 1600000000},
                       {"sub/", ""},
                       {"sub/deeper/data.bin", data, PkZip::ZIP_ENCRYPTION_AES256},
                       {"./dot/x", "dot"}}),
              "no error");
    EXPECT_EQ(ReadFile(Target() + "/top.txt"), "top");
    EXPECT_EQ(ModificationTime(Target() + "/top.txt"), 1600000000);
    EXPECT_EQ(ReadFile(Target() + "/sub/deeper/data.bin"), data);
    EXPECT_EQ(ReadFile(Target() + "/dot/x"), "dot");
}

TEST_F(ZipExtractTest, NamesThatLeaveTheTargetAreRefused) {
    // "sub/../../escaped" goes one level down and two up, so it ends beside the target. ".." and
    // "./" name the parent and the target itself, not something below it.
    for (const std::string name : {"../escaped", "sub/../../escaped", "/tmp/escaped-absolute", "..", "./"}) {
        EXPECT_EQ(Extract({{name, "evil"}}), Failure("unsafe zip entry name: '" + name + "'")) << name;
    }
    EXPECT_FALSE(Exists(dir_ / "escaped"));
    EXPECT_FALSE(Exists("/tmp/escaped-absolute"));
}

TEST_F(ZipExtractTest, LinksInTheTargetAreNeverFollowed) {
    const std::string outside = dir_ / "outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Target().c_str(), 0755), 0);
    WriteFile(outside + "/victim", "original");
    ASSERT_EQ(symlink(outside.c_str(), (Target() + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (Target() + "/filelink").c_str()), 0);
    // The hard link lies inside the target but shares its data with the victim, so truncating and
    // rewriting it would change the file outside.
    ASSERT_EQ(link((outside + "/victim").c_str(), (Target() + "/hardlink").c_str()), 0);

    const std::string error = Extract({{"dirlink/victim", "overwritten"}});
    // rfind with position 0 compares the start only, so whatever follows the directory name in the
    // message is left open.
    EXPECT_EQ(error.rfind(Failure("can't open directory: 'dirlink'"), 0), 0u) << error;
    // A file entry replaces a link instead of writing through it.
    EXPECT_EQ(Extract({{"filelink", "replaced"}, {"hardlink", "replaced too"}}), "no error");
    EXPECT_EQ(ReadFile(outside + "/victim"), "original");
    EXPECT_EQ(ReadFile(Target() + "/filelink"), "replaced");
    EXPECT_EQ(ReadFile(Target() + "/hardlink"), "replaced too");
}

TEST_F(ZipExtractTest, UnchangedFilesAreSkippedWhenAsked) {
    ASSERT_EQ(Extract({{"same", "content", PkZip::ZIP_ENCRYPTION_NONE, 1500000000},
                       {"changed", "new content", PkZip::ZIP_ENCRYPTION_NONE, 1500000000}}),
              "no error");
    // As long as "new content" (11 bytes), so the size alone can't tell the two apart.
    WriteFile(Target() + "/changed", "old content");
    const struct timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (Target() + "/same").c_str(), times, 0), 0);
    ASSERT_EQ(Extract({{"same", "content", PkZip::ZIP_ENCRYPTION_NONE, 1500000000},
                       {"changed", "new content", PkZip::ZIP_ENCRYPTION_NONE, 1500000000}},
                      true),
              "no error");
    // The old time shows that the file was not written again, as that would have set 1500000000.
    // It also shows that a different time alone doesn't make a file count as changed.
    EXPECT_EQ(ModificationTime(Target() + "/same"), 1400000000);
    EXPECT_EQ(ReadFile(Target() + "/changed"), "new content");
}

TEST_F(ZipExtractTest, FailedEntryLeavesNoFileBehind) {
    WriteArchive(dir_ / "a.zip", {{"file", RandomBytes(1000), PkZip::ZIP_ENCRYPTION_AES128}});
    auto reader = OpenArchive(dir_ / "a.zip", "wrong");
    EXPECT_EQ(ThrownText([&] { reader->ExtractAll(Target(), false); }),
              Failure("Wrong password for AES encrypted zip entry: 'file'"));
    std::string corrupted = ReadFile(dir_ / "a.zip");
    // One flipped bit in the encrypted data, behind the header, name and salt. The password is
    // still accepted, and the damage shows only in the authentication code.
    corrupted[200] ^= 1;
    WriteFile(dir_ / "a.zip", corrupted);
    reader = OpenArchive(dir_ / "a.zip");
    EXPECT_EQ(ThrownText([&] { reader->ExtractAll(Target(), false); }), Failure("Bad HMAC CRC"));
    EXPECT_FALSE(Exists(Target() + "/file"));
    // rmdir succeeds only on an empty directory, so this also catches leftovers under names the
    // test doesn't know.
    EXPECT_EQ(rmdir(Target().c_str()), 0) << "temporary files left behind";
}
