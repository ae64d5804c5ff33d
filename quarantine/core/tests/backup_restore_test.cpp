/*
 * Runs real backups and restores in a temporary directory and checks the resulting files, archive
 * entries, metadata, progress reports and error statuses. The fixture owns the directory, the
 * driver and one operator context for each direction; its Backup and Restore helpers share a
 * single archive path, so a backup hands its result to the restore through archive.zip. A round
 * trip to the recorded place goes backup, unlink of the source, restore, because a restore refuses
 * to replace an existing file. Small ProgressReport classes record the calls, or step in during
 * the work by throwing or by renaming a directory.
 */
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/error.h"
#include "common/os_path.h"
#include "core_test_support.h"
#include "pkzip/zip_read.h"
#include "quarantine/core/quarantine_core.h"
#include "quarantine/status/error_codes.h"
#include "testsupport/md5_hex.h"
#include "testsupport/temp_dir.h"

namespace {

using Quarantine::StatusCode;
using namespace Quarantine::Core;
using CoreTest::ReadFile;
using CoreTest::ThrownText;
using CoreTest::WriteFile;
using TestSupport::Md5Hex;

// Keeps the reports in the order they arrive, so a test can compare the first and the last pair.
class RecordingProgress : public ProgressReport {
public:
    void OnProgress(uint64_t done, uint64_t total) override { reports.emplace_back(done, total); }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

// What a task's reporter throws to cancel: an exception the core does not know.
class Cancelled : public std::logic_error {
public:
    Cancelled() : std::logic_error("Cancel") {}
};

// Cancels, as a task's reporter does, once `limit` bytes were reported.
class CancellingProgress : public ProgressReport {
public:
    explicit CancellingProgress(uint64_t limit) : limit_(limit) {}
    void OnProgress(uint64_t done, uint64_t) override {
        if (done >= limit_) {
            throw Cancelled();
        }
    }

private:
    uint64_t limit_;
};

// Turns the outcome of the action into a status that EXPECT_EQ can compare. An action that throws
// nothing gives Success, so a failure that does not happen shows up as a mismatch.
StatusCode StatusOf(const std::function<void()>& action) {
    const Common::Error error = TestSupport::Thrown(action);
    return error.Success() ? StatusCode::Success : Quarantine::GetStatusCode(error);
}

class BackupRestoreTest : public ::testing::Test {
protected:
    // Attributes start at 0, so a bit found in a backup's result was set by the backup itself. The
    // other values are repeated as literals in the metadata and clean mark checks and have to be
    // changed together with them.
    BackupMetaInfo Meta() const {
        BackupMetaInfo meta;
        meta.threat = "Eicar.Test";
        meta.initiator = "scanner";
        meta.entitlements = "{\"client\":\"c1\"}";
        meta.archive = "0f8fad5b-d9cb-469f-a165-70867728950e";
        meta.policy = "default";
        meta.retention = 86400;
        meta.cleanset = 600;
        meta.attributes = 0;
        return meta;
    }

    // Opening and running sit in one expression, so a failure of either step reaches the test in
    // the same way.
    ArchiveInfo Backup(const std::string& file, ProgressReport& progress, const ArchivePassword& password) {
        return OpenFileForBackup(VirtFS::VfsFilePath(file), {}, Meta(), archive_, password, progress,
                                 driver_.Provider(), driver_.Decorator(), *backupOperator_)
            ->Backup();
    }
    ArchiveInfo Backup(const std::string& file) {
        NullProgressReport progress;
        return Backup(file, progress, DefaultArchivePassword());
    }

    // Without a destination the file goes back to the place recorded in the archive. A given
    // destination is the full path of the new file, not the directory to put it in.
    void Restore(const std::optional<std::string>& destination, ProgressReport& progress,
                 const ArchivePassword& password) {
        OpenFileForRestore(archive_, password, RestoreOptions{}, destination, progress, driver_.Provider(),
                           driver_.Decorator(), *restoreOperator_)
            ->Restore();
    }
    void Restore(const std::optional<std::string>& destination) {
        NullProgressReport progress;
        Restore(destination, progress, DefaultArchivePassword());
    }

    // Names in the directory other than the archive.
    std::vector<std::string> FilesBesideArchive() const {
        std::vector<std::string> names;
        Common::ListDirectory(dir_.Path(),
                              [&](_minicmn_FsItemType, const std::string& name, const std::string&) {
                                  if (name != "archive.zip") {
                                      names.push_back(name);
                                  }
                                  // False lets the listing go on to the next item.
                                  return false;
                              });
        // The order of a directory listing is not defined, so the names are sorted to give a
        // stable result.
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir dir_;
    CoreTest::DriverManager driver_;
    std::unique_ptr<SecurityContext> backupOperator_ = CreateBackupOperator();
    std::unique_ptr<SecurityContext> restoreOperator_ = CreateRestoreOperator();
    // Built from dir_, so it has to stay declared after it: members are initialized in the order
    // of their declaration.
    const std::string archive_ = dir_ / "archive.zip";
};

TEST_F(BackupRestoreTest, ContentOfEverySizeRoundTrips) {
    // Covers the empty file, a single byte, 64 KiB with both its neighbours, and 3145735 bytes,
    // which is no multiple of 64 KiB. The size is also the seed, so a failing size gives the same
    // bytes again.
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 7};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string file = dir_ / "sample.bin";
        const std::string content = CoreTest::PseudoRandomBytes(size, static_cast<uint32_t>(size));
        WriteFile(file, content);

        RecordingProgress progress;
        const ArchiveInfo info = Backup(file, progress, DefaultArchivePassword());
        EXPECT_EQ(info.filesize, size);
        EXPECT_EQ(info.md5, Md5Hex(content));
        EXPECT_EQ(info.sha1.size(), 40u);
        EXPECT_EQ(info.sha256.size(), 64u);
        EXPECT_EQ(info.location, dir_.Path());
        EXPECT_EQ(info.file, "sample.bin");
        ASSERT_FALSE(progress.reports.empty());
        // The first report has nothing done and the last has everything done. For size 0 both are
        // the pair 0 and 0, so even an empty file has to produce a report.
        EXPECT_EQ(progress.reports.front(), std::make_pair(uint64_t{0}, uint64_t{size}));
        EXPECT_EQ(progress.reports.back(), std::make_pair(uint64_t{size}, uint64_t{size}));

        ASSERT_EQ(unlink(file.c_str()), 0);
        Restore(std::nullopt);
        EXPECT_EQ(ReadFile(file), content);
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(unlink(archive_.c_str()), 0);
    }
}

TEST_F(BackupRestoreTest, MetadataIsRecordedAndReadableWithoutThePassword) {
    const std::string file = dir_ / "doc.txt";
    WriteFile(file, "content");
    // Taken before the backup and in whole seconds, so the later check for a timestamp not below
    // it also holds when both fall in the same second.
    const auto before = static_cast<uint64_t>(time(nullptr));
    const ArchiveInfo written = Backup(file);
    const ArchiveInfo read = ReadArchiveInfo(archive_);
    EXPECT_EQ(read.archive, "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(read.threat, "Eicar.Test");
    EXPECT_EQ(read.entitlements, "{\"client\":\"c1\"}");
    EXPECT_EQ(read.retention, 86400u);
    EXPECT_EQ(read.cleanset, 600u);
    EXPECT_EQ(read.md5, written.md5);
    EXPECT_GE(read.timestamp, before);
    EXPECT_EQ(read.attributes, 0u);

    std::vector<std::string> entries;
    PkZip::OpenZipFile(archive_, {1024}, nullptr)
        ->EnumerateFiles([&](const PkZip::ZipFileEntry& entry) {
            entries.push_back(entry.name +
                              (entry.encryption_method == PkZip::ZIP_ENCRYPTION_AES128 ? "+aes" : ""));
            return false;
        });
    // Only the data entry is marked as AES encrypted, which fits with ReadArchiveInfo needing no
    // password. Comparing the whole list also pins the order of the entries.
    EXPECT_EQ(entries, (std::vector<std::string>{"data+aes", "attributes", "meta"}));
}

TEST_F(BackupRestoreTest, AttributesComeBackToTheRecordedLocationAndElsewhere) {
    const std::string file = dir_ / "tool";
    WriteFile(file, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(setxattr(file.c_str(), "user.origin", "download", 8, 0), 0);
    // The explicit length is needed because the first byte is zero: built from the literal alone,
    // the string would be empty.
    const std::string binary("\x00\x01\xfe\xff", 4);
    ASSERT_EQ(setxattr(file.c_str(), "user.blob", binary.data(), binary.size(), 0), 0);
    // Mode 02715 is the set-group-ID bit with rwx for the owner, x for the group and r-x for
    // others. The three digits differ, so a dropped or swapped part shows.
    ASSERT_EQ(chmod(file.c_str(), 02715), 0);
    const struct timespec times[2] = {{1400000000, 5}, {1500000000, 123456789}};
    // The times are set last, since writing the content would move the modification time. The
    // first element is the access time, the second the modification time.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    Backup(file);
    ASSERT_EQ(unlink(file.c_str()), 0);

    auto check = [&](const std::string& path) {
        SCOPED_TRACE(path);
        struct stat st {};
        // The stat comes before ReadFile, because reading the file can move its access time.
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02715u);
        EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
        EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(st.st_atim.tv_sec, 1400000000);
        char value[16] = {};
        EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof(value)), 8);
        EXPECT_EQ(std::string(value, 8), "download");
        EXPECT_EQ(getxattr(path.c_str(), "user.blob", value, sizeof(value)), 4);
        // The buffer still holds the tail of the previous value, so only the 4 bytes just read are
        // compared.
        EXPECT_EQ(std::string(value, 4), binary);
        EXPECT_EQ(ReadFile(path), "#!/bin/sh\nexit 0\n");
    };
    Restore(std::nullopt);
    check(file);
    const std::string other = dir_ / "elsewhere";
    // The same archive is restored a second time, so the first restore must have left it usable.
    Restore(other);
    check(other);
    // The cleanset period of the record reaches the driver as a clean mark.
    const auto expiry = Host::DmCore::CleanMarkExpiry(other);
    ASSERT_TRUE(expiry.has_value());
    // The 600 is the cleanset value from Meta(). Time passes between the mark and this check, so 5
    // seconds of slack are allowed: a mark expiring at second 1600 still passes when the clock
    // reads 1005.
    EXPECT_GE(*expiry, static_cast<uint64_t>(time(nullptr)) + 600 - 5);
}

// The restore reads the deflated "attributes" entry record by record, so the read sizes
// follow the attribute sizes. Two names that differ in one byte with one value make the end
// of the entry a single long match that reaches across the last reads.
TEST_F(BackupRestoreTest, AttributeValuesOfManySizesRoundTrip) {
    const std::string file = dir_ / "tagged";
    // Steps by 1 up to 260 and then by 577, which gives 837, 1414 and 1991; the next value, 2568,
    // ends the loop.
    for (size_t size = 1; size <= 2000; size += size < 260 ? 1 : 577) {
        SCOPED_TRACE(size);
        WriteFile(file, "content");
        const std::string value = CoreTest::PseudoRandomBytes(size, static_cast<uint32_t>(size));
        for (const char* name : {"user.a-tag", "user.b-tag"}) {
            ASSERT_EQ(setxattr(file.c_str(), name, value.data(), value.size(), 0), 0);
        }
        Backup(file);
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(ThrownText([&] { Restore(std::nullopt); }), "no error");
        for (const char* name : {"user.a-tag", "user.b-tag"}) {
            // With one spare byte, a value that came back one byte too long shows its real length
            // in the failure instead of -1.
            std::string restored(size + 1, '\0');
            EXPECT_EQ(getxattr(file.c_str(), name, restored.data(), restored.size()),
                      static_cast<ssize_t>(size));
            EXPECT_EQ(restored.substr(0, size), value);
        }
        ASSERT_EQ(unlink(file.c_str()), 0);
        ASSERT_EQ(unlink(archive_.c_str()), 0);
    }
}

TEST_F(BackupRestoreTest, AttributesUpToWhatARestoreAcceptsRoundTripAndMoreFailTheBackup) {
    // tmpfs takes user attributes of any size and number; most disk file systems keep one block.
    const TestSupport::TempDir tmpfs("/dev/shm");
    // At 64 KiB a value, the limit of 16777216 bytes equals 256 values before any name is counted.
    // 300 values take 19660800 bytes and are refused; 255 take 16711680, which leaves 65536 bytes
    // for their names.
    const std::string value = CoreTest::PseudoRandomBytes(DMCORE_XATTR_VALUE_MAX, 3);
    auto fileWithAttributes = [&](const std::string& name, int count) {
        const std::string path = tmpfs / name;
        WriteFile(path, "content of " + name);
        for (int i = 0; i < count; ++i) {
            // Counting from 1000 keeps the names equally long: index 0 gives user.a1000 and index
            // 254 gives user.a1254, the two that are read back at the end of the test.
            const std::string attribute = "user.a" + std::to_string(1000 + i);
            EXPECT_EQ(setxattr(path.c_str(), attribute.c_str(), value.data(), value.size(), 0), 0);
        }
        return path;
    };
    // 300 values of 64 KiB pass the limit of their names and values together, 255 do not.
    const std::string tooMuch = fileWithAttributes("too-much", 300);
    // Caught by hand because the status and the text of the same error are both checked.
    try {
        Backup(tooMuch);
        ADD_FAILURE() << "a file no restore would take back was backed up";
    } catch (const Common::Error& error) {
        EXPECT_EQ(Quarantine::GetStatusCode(error), StatusCode::ErrorDriverIO);
        EXPECT_EQ(error.ToCompactString(),
                  "Can't open file '" + tooMuch +
                      "' for backup, driver error: 15; its extended attributes take more than the 16777216 "
                      "bytes a restore can bring back");
    }

    const std::string justBelow = fileWithAttributes("just-below", 255);
    // This unlink has to succeed, so the test also expects the refused backup to have left a file
    // at the archive path.
    ASSERT_EQ(unlink(archive_.c_str()), 0);
    Backup(justBelow);
    const std::string restored = tmpfs / "restored";
    Restore(restored);
    EXPECT_EQ(ReadFile(restored), "content of just-below");
    // With a null buffer and size 0, listxattr gives only the bytes the list of names needs. The
    // 255 user names take 11 bytes each with their terminators, 2805 together, so a lost name
    // changes the total.
    EXPECT_EQ(listxattr(restored.c_str(), nullptr, 0), listxattr(justBelow.c_str(), nullptr, 0));
    for (const char* attribute : {"user.a1000", "user.a1254"}) {
        std::string got(value.size(), '\0');
        ASSERT_EQ(getxattr(restored.c_str(), attribute, got.data(), got.size()),
                  static_cast<ssize_t>(value.size()));
        EXPECT_EQ(got, value) << attribute;
    }
}

TEST_F(BackupRestoreTest, FileAccessFailuresCarryTheirStatus) {
    const std::string file = dir_ / "doc.txt";
    WriteFile(file, "content");
    Backup(file);
    // The source is still in place here, and the check after this one shows that the refused
    // restore did not overwrite it.
    EXPECT_EQ(StatusOf([&] { Restore(std::nullopt); }), StatusCode::ErrorFileAlreadyExist);
    EXPECT_EQ(ReadFile(file), "content");
    EXPECT_EQ(StatusOf([&] { Restore(dir_ / "no-such-dir/doc.txt"); }), StatusCode::ErrorNotFound);
    EXPECT_EQ(StatusOf([&] { Backup(dir_ / "missing.txt"); }), StatusCode::ErrorNotFound);

    Host::DmCore::SetBlockedPaths({file});
    // EXPECT and not ASSERT, so that a mismatch does not skip the next line, which lifts the block
    // again.
    EXPECT_EQ(StatusOf([&] { Backup(file); }), StatusCode::ErrorConflictWith3rdPartyAV);
    Host::DmCore::SetBlockedPaths({});
}

TEST_F(BackupRestoreTest, WrongPasswordFailsAndLeavesNoFile) {
    const std::string file = dir_ / "doc.txt";
    WriteFile(file, "secret content");
    Backup(file);
    ASSERT_EQ(unlink(file.c_str()), 0);
    NullProgressReport progress;
    EXPECT_NE(ThrownText([&] {
                  Restore(std::nullopt, progress, ArchivePassword("another"));
              }).find("Wrong password for AES encrypted zip entry"),
              std::string::npos);
    // Not even a partial or temporary file may stay beside the archive.
    EXPECT_TRUE(FilesBesideArchive().empty());
    // The metadata needs no password.
    EXPECT_EQ(ReadArchiveInfo(archive_).file, "doc.txt");
}

// Moves the destination's directory away once the data starts to arrive.
class DirectoryMovingProgress : public ProgressReport {
public:
    DirectoryMovingProgress(std::string directory, std::string movedTo)
        : directory_(std::move(directory)), movedTo_(std::move(movedTo)) {}
    void OnProgress(uint64_t, uint64_t) override {
        if (!moved_) {
            // The flag is set only when the rename worked, so a failed rename is tried again at
            // the next report and a successful one is not repeated.
            moved_ = rename(directory_.c_str(), movedTo_.c_str()) == 0;
        }
    }

private:
    const std::string directory_;
    const std::string movedTo_;
    bool moved_ = false;
};

TEST_F(BackupRestoreTest, RestoreIntoADirectoryMovedMeanwhileFails) {
    const std::string file = dir_ / "doc.txt";
    WriteFile(file, "content");
    Backup(file);
    const std::string destination = dir_ / "destination";
    ASSERT_EQ(mkdir(destination.c_str(), 0755), 0);
    DirectoryMovingProgress progress(destination, dir_ / "moved");
    // The destination exists when the restore starts and is renamed from within its progress
    // report, so the error has to come from a check made after that report.
    EXPECT_EQ(ThrownText([&] { Restore(destination + "/doc.txt", progress, DefaultArchivePassword()); }),
              "Restore error on file '" + destination +
                  "/doc.txt', driver error: 16; its directory was moved or replaced during the restore; "
                  "nothing was written there");
    // The archive still restores, and the failed restore left nothing behind.
    EXPECT_EQ(StatusOf([&] { Restore(dir_ / "moved/doc.txt"); }), StatusCode::Success);
    // The listing proves more than the status does: a temporary file left in the moved directory
    // by the failed restore would appear here as a second name.
    std::vector<std::string> moved;
    Common::ListDirectory(dir_ / "moved", [&](_minicmn_FsItemType, const std::string& name, const std::string&) {
        moved.push_back(name);
        return false;
    });
    EXPECT_EQ(moved, std::vector<std::string>{"doc.txt"});
    EXPECT_EQ(ReadFile(dir_ / "moved/doc.txt"), "content");
}

TEST_F(BackupRestoreTest, DamagedDataIsDetectedBeforeTheFileAppears) {
    const std::string file = dir_ / "big.bin";
    // Random bytes hardly compress, so the data entry stays near 200000 bytes and offset 100000
    // falls inside it. Repetitive content could shrink so far that the offset lands behind the
    // entry.
    WriteFile(file, CoreTest::PseudoRandomBytes(200000));
    Backup(file);
    ASSERT_EQ(unlink(file.c_str()), 0);
    // Flip one byte well inside the encrypted data entry, which comes first in the file.
    FILE* zip = fopen(archive_.c_str(), "r+b");
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(fseek(zip, 100000, SEEK_SET), 0);
    const int byte = fgetc(zip);
    // Reading moved the position on by one, and a stream opened for update needs a positioning
    // call between a read and a write.
    ASSERT_EQ(fseek(zip, 100000, SEEK_SET), 0);
    // XOR with a non-zero mask changes the byte whatever its value is; writing a fixed byte could
    // leave the archive as it was.
    fputc(byte ^ 0x40, zip);
    fclose(zip);

    EXPECT_NE(ThrownText([&] { Restore(std::nullopt); }), "no error");
    EXPECT_TRUE(FilesBesideArchive().empty());
}

TEST_F(BackupRestoreTest, ArchiveThatIsNotOneFails) {
    WriteFile(archive_, "not a zip file at all");
    EXPECT_NE(ThrownText([&] { Restore(dir_ / "out"); }).find("Can't open zip file for reading"),
              std::string::npos);
    EXPECT_NE(ThrownText([&] { ReadArchiveInfo(archive_); }).find("Can't open zip file for reading"),
              std::string::npos);
    // The refused restore must not have created its destination either.
    EXPECT_TRUE(FilesBesideArchive().empty());
}

TEST_F(BackupRestoreTest, CancellationStopsBackupAndRestore) {
    const std::string file = dir_ / "big.bin";
    const std::string content = CoreTest::PseudoRandomBytes(1 << 20);
    WriteFile(file, content);
    // The limit is a sixteenth of the 1048576 bytes, so the exception can come while data is still
    // being copied. It has to reach the caller as Cancelled, not wrapped into another error.
    CancellingProgress cancelBackup(65536);
    EXPECT_THROW(Backup(file, cancelBackup, DefaultArchivePassword()), Cancelled);
    EXPECT_EQ(ReadFile(file), content);

    // The archive path is not cleaned after the cancelled backup, so whatever that one left there
    // must not hinder a new backup.
    Backup(file);
    ASSERT_EQ(unlink(file.c_str()), 0);
    CancellingProgress cancelRestore(65536);
    EXPECT_THROW(Restore(std::nullopt, cancelRestore, DefaultArchivePassword()), Cancelled);
    EXPECT_TRUE(FilesBesideArchive().empty());
}

TEST_F(BackupRestoreTest, NativeExecutableGetsItsAttributeBit) {
    const std::string file = dir_ / "true-copy";
    WriteFile(file, ReadFile("/bin/true"));
    EXPECT_EQ(Backup(file).attributes, ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE);
    ASSERT_EQ(unlink(archive_.c_str()), 0);
    // The same path now holds text, so the bit has to follow the content and not the name.
    WriteFile(file, "plain text");
    EXPECT_EQ(Backup(file).attributes, 0u);
}

TEST_F(BackupRestoreTest, NetworkLocationGivenByTheCallerSetsItsBit) {
    const std::string file = dir_ / "share.doc";
    WriteFile(file, "x");
    VirtFS::VfsFilePath path(file);
    // The kind travels with the path object, so the fixture's Backup helper, which builds its own
    // path from a string, cannot be used here.
    path.locationKind = VirtFS::kLocationNetwork;
    NullProgressReport progress;
    const ArchiveInfo info = OpenFileForBackup(path, {}, Meta(), archive_, DefaultArchivePassword(), progress,
                                               driver_.Provider(), driver_.Decorator(), *backupOperator_)
                                 ->Backup();
    EXPECT_EQ(info.attributes, ARCHIVE_ATTRIBUTE_NETWORK_LOCATION);
}

// The metadata is JSON, which carries only UTF-8: a path that is not is recorded escaped (and
// flagged), and the restore to the recorded place gives the very bytes back. Other names are
// recorded as they are.
TEST_F(BackupRestoreTest, NamesComeBackAsTheirBytesEscapedWhenNotUtf8) {
    // The percent sign shows why the flag is needed. In a name that is not UTF-8 it is escaped
    // too, as %25, while 50%.txt is valid UTF-8 and keeps its bare percent. Decoding without
    // looking at the flag would misread such a plain name.
    const struct {
        std::string name;
        std::string recorded;
        bool escaped;
    } cases[] = {
        {"caf\xe9.txt", "caf%E9.txt", true},
        {"100%\xff\xfe", "100%25%FF%FE", true},
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt", false},
        {"50%.txt", "50%.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recorded);
        const std::string file = dir_ / c.name;
        WriteFile(file, "bytes of " + c.recorded);
        const ArchiveInfo info = Backup(file);
        EXPECT_EQ(info.file, c.recorded);
        EXPECT_EQ((info.attributes & ARCHIVE_ATTRIBUTE_ESCAPED_NAME) != 0, c.escaped);
        // The record alone has to be enough to find the original bytes again, whether the name was
        // escaped or not.
        EXPECT_EQ(OriginalPath(info), file);
        const ArchiveInfo stored = ReadArchiveInfo(archive_);
        EXPECT_EQ(stored.file, c.recorded);
        EXPECT_EQ(stored.attributes, info.attributes);

        ASSERT_EQ(unlink(file.c_str()), 0);
        Restore(std::nullopt);
        EXPECT_EQ(ReadFile(file), "bytes of " + c.recorded);
        ASSERT_EQ(unlink(archive_.c_str()), 0);
    }
}

}  // namespace
