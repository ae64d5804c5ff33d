/*
 * Exercises the driver directly through its function tables, without the provider classes above
 * it. The fixture starts a host framework, requests the driver interface from it and keeps the
 * scan context and file tables; its helpers wrap the usual sequence of context, file, transfer,
 * commit and close. Many tests back up a real file to get a record stream, while others put
 * records together byte by byte to reach owners, sizes or damage that a backup would not produce.
 * Outcomes are checked by return code and by listing the directory, so that a forgotten temporary
 * file shows up. Some cases need root, because they create files and directories of other users.
 */
#include "host/dmcore.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/framework.h"
#include "testsupport/files.h"
#include "testsupport/other_user.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One record of a backup stream as ParseRecords takes it apart; the name is empty for the data
// record.
struct Record {
    uint32_t kind;
    std::string name;
    Bytes content;
};

using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// tmpfs takes user attributes of any size and number; most disk file systems keep one block.
constexpr char kTmpfs[] = "/dev/shm";

// Gives the raw bytes of the driver's own struct, so the layout and byte order are those of the
// machine the test runs on. The times are fixed values.
std::string InodeContent(uint32_t mode, uint32_t uid, uint32_t gid) {
    const _QRTInodeRecord inode{mode, uid, gid, 0, 1500000000, 0, 1600000000, 0};
    return std::string(reinterpret_cast<const char*>(&inode), sizeof(inode));
}

// Keeps hidden names and leaves out just the two directory entries, so a temporary file whose name
// starts with a dot is still seen. Sorting is needed because readdir promises no order, and
// callers compare whole lists.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* entry = readdir(d)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The kind is at offset 0, the content size at 8 and the name size at 16; the remaining bytes stay
// zero. The sizes are not checked against anything, which lets a test announce content that never
// follows.
Bytes Header(uint32_t kind, uint64_t contentSize, uint32_t nameSize) {
    Bytes header(DMCORE_RECORD_HEADER_SIZE, 0);
    std::memcpy(header.data(), &kind, 4);
    std::memcpy(header.data() + 8, &contentSize, 8);
    std::memcpy(header.data() + 16, &nameSize, 4);
    return header;
}

// Lays out header, name and content without padding. A data record of "0123456789" is the header
// with content size 10 and name size 0, then ten bytes.
Bytes RecordBytes(uint32_t kind, const std::string& name, const std::string& content) {
    Bytes out = Header(kind, content.size(), static_cast<uint32_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Reads back the layout RecordBytes writes: each round takes a header, then as many name and
// content bytes as it announces, and moves on by their sum.
std::vector<Record> ParseRecords(const Bytes& stream) {
    std::vector<Record> records;
    size_t at = 0;
    while (at < stream.size()) {
        EXPECT_GE(stream.size() - at, DMCORE_RECORD_HEADER_SIZE);
        Record record;
        uint64_t contentSize;
        uint32_t nameSize;
        std::memcpy(&record.kind, stream.data() + at, 4);
        std::memcpy(&contentSize, stream.data() + at + 8, 8);
        std::memcpy(&nameSize, stream.data() + at + 16, 4);
        at += DMCORE_RECORD_HEADER_SIZE;
        record.name.assign(reinterpret_cast<const char*>(stream.data() + at), nameSize);
        at += nameSize;
        record.content.assign(stream.data() + at, stream.data() + at + contentSize);
        at += contentSize;
        records.push_back(std::move(record));
    }
    // The last record has to end exactly where the stream does.
    EXPECT_EQ(at, stream.size());
    return records;
}

class DmCoreTest : public ::testing::Test {
protected:
    // Each test starts connected with default settings. One that needs others calls Disconnect and
    // then Connect with its own configuration.
    void SetUp() override { Connect(Host::Config()); }
    void TearDown() override { Disconnect(); }

    // Requests "dmcore" from a host framework with these settings, as a component does.
    void Connect(Host::Config config) {
        framework_ = std::make_unique<Host::Framework>(std::move(config), nullptr);
        Host::DmCore::Offer(*framework_);
        auto* info = framework_->Info().Record();
        // The request hands back the interface's header, which is the start of the larger record,
        // hence the cast here and the release through the header in Disconnect.
        iface_ = reinterpret_cast<_CrttiDmcoreInterface*>(
            info->request_interface(info, DMCORE_INTERFACE, DMCORE_VERSION, nullptr));
        // A failed assertion returns from Connect alone and leaves iface_ null, which Disconnect
        // allows for.
        ASSERT_NE(iface_, nullptr);
        ASSERT_EQ(iface_->get_initializer(iface_, &init_), DMCORE_OK);
        scan_ = init_->scan_contexts;
        files_ = init_->files;
    }
    void Disconnect() {
        // The interface must be given back before the count of outstanding requests is checked,
        // and the framework has to live until both are done.
        if (iface_) {
            iface_->header.release(&iface_->header, nullptr);
            iface_ = nullptr;
        }
        EXPECT_EQ(framework_->Info().Outstanding(), 0u);
        framework_.reset();
        // The blocked paths are set by a call that takes no framework, so they are reset here to
        // keep them from reaching the next test.
        Host::DmCore::SetBlockedPaths({});
    }

    int32_t OpenBackup(const std::string& path, _QRTScanContext** context, uint8_t* native = nullptr,
                       uint8_t* network = nullptr, const void* fileId = nullptr, uint32_t fileIdSize = 0) {
        return scan_->open_scan_context(path.c_str(), fileId, fileIdSize, DMCORE_OPEN_BACKUP, nullptr, 0, 0,
                                        0, context, native, network);
    }

    // Sends the same parameters as MacDriverManagerVfs::CreateFileForRestore, with the disposition
    // chosen by the test.
    int32_t OpenRestore(const std::string& path, uint32_t disposition, _QRTScanContext** context) {
        const _QRTRestoreParameters params{disposition, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
        // Starts at a value that is neither answer, so the check below also proves that the driver
        // wrote the byte.
        uint8_t network = 0xFF;
        const int32_t rc = scan_->open_scan_context(path.c_str(), nullptr, 0, DMCORE_OPEN_RESTORE, &params, 0,
                                                    0, 0, context, nullptr, &network);
        if (rc == DMCORE_OK) {
            EXPECT_EQ(network, 0);
        }
        return rc;
    }

    // Opens a restore of `path` and writes `stream` to it, without committing.
    void BeginRestore(const std::string& path, const Bytes& stream, _QRTScanContext** context,
                      _QRTFileHandle** file) {
        ASSERT_EQ(OpenRestore(path, DMCORE_DISPOSITION_CREATE_NEW, context), DMCORE_OK);
        ASSERT_EQ(files_->open_file(*context, DMCORE_FILE_MODE_RESTORE, file), DMCORE_OK);
        uint64_t written = 0;
        ASSERT_EQ(files_->write_restore_records(*file, stream.data(), stream.size(), &written), DMCORE_OK);
    }

    // Reads until a call returns less than a full buffer. A stream of exactly 4096 bytes takes two
    // reads, the second giving 0.
    Bytes BackupStream(const std::string& path) {
        _QRTScanContext* context = nullptr;
        EXPECT_EQ(OpenBackup(path, &context), DMCORE_OK);
        _QRTFileHandle* file = nullptr;
        EXPECT_EQ(files_->open_file(context, DMCORE_FILE_MODE_BACKUP, &file), DMCORE_OK);
        Bytes stream;
        uint8_t buffer[4096];
        for (;;) {
            uint64_t got = 0;
            EXPECT_EQ(files_->read_backup_records(file, buffer, sizeof(buffer), &got), DMCORE_OK);
            stream.insert(stream.end(), buffer, buffer + got);
            if (got < sizeof(buffer)) {
                break;
            }
        }
        files_->close_file(file);
        scan_->close_scan_context(context, nullptr);
        return stream;
    }

    // Writes `stream` in chunks of `chunk` bytes; commits when asked. Returns the first failure.
    int32_t Restore(const std::string& path, uint32_t disposition, const Bytes& stream, bool commit = true,
                    size_t chunk = 7, const _QRTCleanMark* mark = nullptr) {
        // Each step runs only while rc is still OK, so the first failure is kept while the handles
        // are closed all the same. With the default chunk of 7, a stream of 16 bytes is written as
        // 7, 7 and 2, which splits headers across calls.
        _QRTScanContext* context = nullptr;
        int32_t rc = OpenRestore(path, disposition, &context);
        if (rc != DMCORE_OK) {
            return rc;
        }
        _QRTFileHandle* file = nullptr;
        rc = files_->open_file(context, DMCORE_FILE_MODE_RESTORE, &file);
        for (size_t at = 0; rc == DMCORE_OK && at < stream.size(); at += chunk) {
            const size_t size = std::min(chunk, stream.size() - at);
            uint64_t written = 0;
            rc = files_->write_restore_records(file, stream.data() + at, size, &written);
            if (rc == DMCORE_OK) {
                EXPECT_EQ(written, size);
            }
        }
        // Without the commit, closing the file gives the restore up.
        if (rc == DMCORE_OK && commit) {
            rc = files_->commit_restore(file);
        }
        files_->close_file(file);
        // The mark is passed whether or not the restore was committed; the driver has to ignore it
        // for one that was not.
        scan_->close_scan_context(context, mark);
        return rc;
    }

    // Owns the host that offers the driver, so the interface and table pointers below are used
    // only while it exists.
    std::unique_ptr<Host::Framework> framework_;
    _CrttiDmcoreInterface* iface_ = nullptr;
    _QRTInitializer* init_ = nullptr;
    const _QRTScanContextTable* scan_ = nullptr;
    const _QRTFileTable* files_ = nullptr;
    // A fresh directory for each test, so tests can compare its complete listing.
    TestSupport::TempDir dir_;
};

// Checks what a component relies on after connecting: the identifier and version, the file id
// feature as supported, an unknown feature number answered with 0, and functions present in the
// tables.
TEST_F(DmCoreTest, InterfaceRecordHandsOutTheTables) {
    EXPECT_STREQ(iface_->header.identifier, DMCORE_INTERFACE);
    EXPECT_EQ(iface_->header.operation_count, 2u);
    EXPECT_NE(iface_->query_feature(iface_, DMCORE_FEATURE_USE_FILE_ID), 0);
    EXPECT_EQ(iface_->query_feature(iface_, 1), 0);
    EXPECT_EQ(init_->version, DMCORE_VERSION);
    EXPECT_NE(scan_->open_scan_context, nullptr);
    EXPECT_NE(files_->commit_restore, nullptr);
}

// Backs up one file with known mode, times and attributes, then compares each record with what was
// set. The order is inode, data, attributes.
TEST_F(DmCoreTest, BackupStreamCarriesInodeDataAndExtendedAttributes) {
    const std::string path = dir_ / "doc.txt";
    WriteFile(path, "hello world");
    ASSERT_EQ(chmod(path.c_str(), 02641), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.alpha", "1", 1, 0), 0);
    // The length is given because the value begins with a zero byte, which would otherwise end it.
    // It shows that values are treated as bytes, not as text.
    const std::string binary("\0\xff\x01", 3);
    ASSERT_EQ(setxattr(path.c_str(), "user.binary", binary.data(), binary.size(), 0), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    // Set after the content was written, since writing would move the modification time again.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    const auto records = ParseRecords(BackupStream(path));
    // One inode record, one data record and one record for each of the two attributes.
    ASSERT_EQ(records.size(), 4u);
    ASSERT_EQ(records[0].kind, DMCORE_RECORD_KIND_INODE);
    ASSERT_EQ(records[0].content.size(), sizeof(_QRTInodeRecord));
    _QRTInodeRecord inode;
    std::memcpy(&inode, records[0].content.data(), sizeof(inode));
    EXPECT_EQ(inode.mode, 02641u);
    EXPECT_EQ(inode.uid, st.st_uid);
    EXPECT_EQ(inode.gid, st.st_gid);
    EXPECT_EQ(inode.atime_sec, 1000000000);
    EXPECT_EQ(inode.atime_nsec, 123456789);
    EXPECT_EQ(inode.mtime_sec, 1200000000);
    EXPECT_EQ(inode.mtime_nsec, 987654321);

    EXPECT_EQ(records[1].kind, DMCORE_RECORD_KIND_DATA);
    EXPECT_EQ(records[1].name, "");
    EXPECT_EQ(std::string(records[1].content.begin(), records[1].content.end()), "hello world");

    // Collected in a map because the order in which a file system lists attributes is not fixed.
    std::map<std::string, std::string> xattrs;
    for (size_t i = 2; i < records.size(); ++i) {
        EXPECT_EQ(records[i].kind, DMCORE_RECORD_KIND_XATTR);
        xattrs[records[i].name] = std::string(records[i].content.begin(), records[i].content.end());
    }
    EXPECT_EQ(xattrs, (std::map<std::string, std::string>{{"user.alpha", "1"}, {"user.binary", binary}}));
}

// A backup opens regular files by absolute path and follows no link, neither at the end of the
// path nor in the middle. The pipe must be refused without waiting, as an ordinary open for
// reading would block until a writer came.
TEST_F(DmCoreTest, BackupOpenFailures) {
    const std::string file = dir_ / "file";
    WriteFile(file, "x");
    ASSERT_EQ(symlink(file.c_str(), (dir_ / "link").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    // A directory of the path that is a link: a user's directory swapped for one must not lead
    // the reader elsewhere.
    WriteFile(dir_ / "sub/file", "x");
    ASSERT_EQ(symlink((dir_ / "sub").c_str(), (dir_ / "sub-link").c_str()), 0);
    const struct {
        std::string path;
        int32_t expected;
    } cases[] = {
        {dir_ / "missing", DMCORE_E_NOT_FOUND},     {dir_ / "missing/below", DMCORE_E_NOT_FOUND},
        {dir_ / "link", DMCORE_E_NOT_REGULAR_FILE}, {dir_ / "sub", DMCORE_E_NOT_REGULAR_FILE},
        {dir_ / "fifo", DMCORE_E_NOT_REGULAR_FILE}, {"relative/path", DMCORE_E_INVALID_ARGUMENT},
        {dir_ / "sub-link/file", DMCORE_E_NOT_REGULAR_FILE},
    };
    for (const auto& c : cases) {
        _QRTScanContext* context = nullptr;
        EXPECT_EQ(OpenBackup(c.path, &context), c.expected) << c.path;
        // A failed open leaves the caller nothing to close.
        EXPECT_EQ(context, nullptr);
    }
}

// The setting holds paths separated by colons, and each blocks the whole tree below it, for backup
// and restore alike.
TEST_F(DmCoreTest, BlockedPathsAreRefusedAsThirdPartyConflict) {
    ASSERT_EQ(mkdir((dir_ / "guarded").c_str(), 0755), 0);
    WriteFile(dir_ / "guarded/file", "x");
    // Shares its first letters with the blocked directory but is not inside it, so comparing plain
    // string prefixes would wrongly refuse it.
    WriteFile(dir_ / "guarded-not", "x");
    // The fixture has already connected without blocked paths, and the setting must be in the
    // configuration before the driver is offered.
    Disconnect();
    Host::Config config;
    config.Set(Host::DmCore::kSettingsSection, Host::DmCore::kBlockedPathsKey,
               "/nonexistent:" + (dir_ / "guarded"));
    Connect(std::move(config));
    _QRTScanContext* context = nullptr;
    EXPECT_EQ(OpenBackup(dir_ / "guarded/file", &context), DMCORE_E_BLOCKED);
    EXPECT_EQ(OpenRestore(dir_ / "guarded/new", DMCORE_DISPOSITION_CREATE_NEW, &context), DMCORE_E_BLOCKED);
    ASSERT_EQ(OpenBackup(dir_ / "guarded-not", &context), DMCORE_OK);
    scan_->close_scan_context(context, nullptr);
}

// An id narrows an open by path to one particular file. The id of b is refused for a, an id of the
// wrong length is an invalid argument, and the matching id opens the file.
TEST_F(DmCoreTest, FileIdMustNameTheFileAtThePath) {
    WriteFile(dir_ / "a", "a");
    WriteFile(dir_ / "b", "b");
    struct stat a {
    }, b{};
    ASSERT_EQ(stat((dir_ / "a").c_str(), &a), 0);
    ASSERT_EQ(stat((dir_ / "b").c_str(), &b), 0);
    const auto idA = Host::DmCore::FileIdOf(a);
    const auto idB = Host::DmCore::FileIdOf(b);
    _QRTScanContext* context = nullptr;
    EXPECT_EQ(OpenBackup(dir_ / "a", &context, nullptr, nullptr, idB.data(), idB.size()),
              DMCORE_E_FILE_ID_MISMATCH);
    // Only the first 5 bytes of the right id: the length is checked and a matching beginning is
    // not enough.
    EXPECT_EQ(OpenBackup(dir_ / "a", &context, nullptr, nullptr, idA.data(), 5), DMCORE_E_INVALID_ARGUMENT);
    ASSERT_EQ(OpenBackup(dir_ / "a", &context, nullptr, nullptr, idA.data(), idA.size()), DMCORE_OK);
    scan_->close_scan_context(context, nullptr);
}

// The identity is what OpenFileForBackup stores in its stream, so it has to describe the opened
// file even after the path leads to another.
TEST_F(DmCoreTest, BackupHandleTellsWhichFileItReads) {
    const std::string path = dir_ / "read";
    WriteFile(path, "content");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    _QRTScanContext* context = nullptr;
    ASSERT_EQ(OpenBackup(path, &context), DMCORE_OK);
    _QRTFileHandle* file = nullptr;
    ASSERT_EQ(files_->open_file(context, DMCORE_FILE_MODE_BACKUP, &file), DMCORE_OK);
    // Whatever takes the name afterwards, the handle reads the file it opened.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The new content has 7 bytes like the old one, so size alone could not tell the two files
    // apart; the inode does.
    WriteFile(path, "another");
    _QRTFileIdentity identity{};
    ASSERT_EQ(init_->file_info->query_file_information(file, DMCORE_INFO_CLASS_IDENTITY, &identity,
                                                       sizeof(identity)),
              DMCORE_OK);
    EXPECT_EQ(identity.device, st.st_dev);
    EXPECT_EQ(identity.inode, st.st_ino);
    EXPECT_EQ(identity.size, 7u);
    // Compared with values taken before the unlink. Removing a name can itself change an inode's
    // ctime, so the driver is expected to report the times it saw when the file was opened.
    EXPECT_EQ(identity.mtime_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(identity.mtime_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(identity.ctime_sec, st.st_ctim.tv_sec);
    EXPECT_EQ(identity.ctime_nsec, st.st_ctim.tv_nsec);
    // A buffer of 8 bytes cannot hold the struct and is refused instead of being filled in part.
    EXPECT_EQ(init_->file_info->query_file_information(file, DMCORE_INFO_CLASS_IDENTITY, &identity, 8),
              DMCORE_E_INVALID_ARGUMENT);
    files_->close_file(file);
    scan_->close_scan_context(context, nullptr);

    // A handle opened by path for reading is no backup handle, and the identity query is refused
    // for it.
    ASSERT_EQ(init_->file_info->open_file_by_path(path.c_str(), DMCORE_ACCESS_READ, &file), DMCORE_OK);
    EXPECT_EQ(init_->file_info->query_file_information(file, DMCORE_INFO_CLASS_IDENTITY, &identity,
                                                       sizeof(identity)),
              DMCORE_E_INVALID_ARGUMENT);
    files_->close_file(file);
}

// The byte depends on the first bytes of the content, not on the name or the mode. Empty files and
// those too short for a magic number count as not native.
TEST_F(DmCoreTest, NativeExecutableByteFollowsTheMagicNumber) {
    // Universal binaries and Java class files share their first four bytes, so the next four, read
    // as a big-endian number, must decide: 2 is a plausible number of architectures, while 0x34 is
    // a class file version. Lengths are given because the heads contain zero bytes, and the ELF
    // literal is split because E would be read as another hex digit of the escape.
    const struct {
        const char* name;
        std::string head;
        uint8_t native;
    } cases[] = {
        {"elf",
         std::string("\x7f"
                     "ELF\x02\x01\x01",
                     7),
         1},
        {"macho64", std::string("\xcf\xfa\xed\xfe\x07\x00\x00\x01", 8), 1},
        {"macho32be", std::string("\xfe\xed\xfa\xce\x00\x00\x00\x07", 8), 1},
        {"universal", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x02", 8), 1},
        {"javaclass", std::string("\xca\xfe\xba\xbe\x00\x00\x00\x34", 8), 0},
        {"script", "#!/bin/sh\necho hi\n", 0},
        {"short",
         "\x7f"
         "EL",
         0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir_ / c.name;
        WriteFile(path, c.head);
        _QRTScanContext* context = nullptr;
        // Neither value is a valid answer, so a byte the driver left untouched would fail the
        // checks.
        uint8_t native = 0xFF, network = 0xFF;
        ASSERT_EQ(OpenBackup(path, &context, &native, &network), DMCORE_OK);
        EXPECT_EQ(native, c.native) << c.name;
        EXPECT_EQ(network, 0) << c.name;
        scan_->close_scan_context(context, nullptr);
    }
}

// Skipping counts bytes of the record stream, so the 100 bytes skipped here cover headers and the
// inode record too. What is read afterwards must equal the whole stream from offset 100 on.
TEST_F(DmCoreTest, SkipMovesThroughTheStreamAndStopsAtItsEnd) {
    const std::string path = dir_ / "f";
    WriteFile(path, std::string(1000, 'z'));
    const Bytes whole = BackupStream(path);

    _QRTScanContext* context = nullptr;
    ASSERT_EQ(OpenBackup(path, &context), DMCORE_OK);
    _QRTFileHandle* file = nullptr;
    ASSERT_EQ(files_->open_file(context, DMCORE_FILE_MODE_BACKUP, &file), DMCORE_OK);
    uint64_t skipped = 0;
    ASSERT_EQ(files_->skip_backup_records(file, 100, &skipped), DMCORE_OK);
    EXPECT_EQ(skipped, 100u);
    // Room for the full stream, so one read reaches the end and returns exactly 100 bytes less.
    Bytes rest(whole.size());
    uint64_t got = 0;
    ASSERT_EQ(files_->read_backup_records(file, rest.data(), rest.size(), &got), DMCORE_OK);
    ASSERT_EQ(got, whole.size() - 100);
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + got, whole.begin() + 100));
    // At the end the driver still answers OK, but with 0 skipped.
    // DriverManagerBackupStream::SeekRel depends on that count to notice the end.
    ASSERT_EQ(files_->skip_backup_records(file, 5, &skipped), DMCORE_OK);
    EXPECT_EQ(skipped, 0u);
    files_->close_file(file);
    scan_->close_scan_context(context, nullptr);
}

// Goes the full way from a file to its stream and back to a second file, then compares everything
// a restore promises to bring back.
TEST_F(DmCoreTest, RestoreBringsBackContentOwnerModeTimesAndAttributes) {
    const std::string source = dir_ / "source";
    std::string content(200000, '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        // 31 is odd, so the low byte runs through all 256 values before repeating, and a lost or
        // displaced piece shows up in the comparison.
        content[i] = static_cast<char>(i * 31 + 7);
    }
    WriteFile(source, content);
    const bool privileged = geteuid() == 0;
    // Changing the owner to an arbitrary user takes root, so ownership is left out of the
    // comparison otherwise.
    if (privileged) {
        ASSERT_EQ(chown(source.c_str(), 1234, 5678), 0);
    }
    // Must follow the chown, because on Linux that clears the set-user-ID bit of an executable
    // file.
    ASSERT_EQ(chmod(source.c_str(), 04751), 0);
    ASSERT_EQ(setxattr(source.c_str(), "user.origin", "mail", 4, 0), 0);
    const struct timespec times[2] = {{1500000000, 1}, {1600000000, 999999999}};
    ASSERT_EQ(utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const Bytes stream = BackupStream(source);

    const std::string restored = dir_ / "restored";
    // A chunk of 4093 bytes lets the write boundaries fall at changing places within the content,
    // which needs many writes.
    ASSERT_EQ(Restore(restored, DMCORE_DISPOSITION_CREATE_NEW, stream, true, 4093), DMCORE_OK);
    struct stat st {};
    ASSERT_EQ(stat(restored.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(restored), content);
    EXPECT_EQ(st.st_mode & 07777, 04751u);
    if (privileged) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 1);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
    char value[16] = {};
    ASSERT_EQ(getxattr(restored.c_str(), "user.origin", value, sizeof(value)), 4);
    EXPECT_STREQ(value, "mail");
    // Exactly these two names: the temporary file of the restore is gone after the commit.
    EXPECT_EQ(ListDir(dir_.Path()), (std::vector<std::string>{"restored", "source"}));
}

// The same stream is restored onto an existing file under both dispositions. A refused restore
// must leave the old content, and a replacing one must leave only the new.
TEST_F(DmCoreTest, RestoreRefusesAnExistingFileUnlessReplacing) {
    const std::string source = dir_ / "source";
    WriteFile(source, "new content");
    const Bytes stream = BackupStream(source);
    const std::string target = dir_ / "target";
    WriteFile(target, "old");

    EXPECT_EQ(Restore(target, DMCORE_DISPOSITION_CREATE_NEW, stream), DMCORE_E_ALREADY_EXISTS);
    EXPECT_EQ(ReadFile(target), "old");
    ASSERT_EQ(Restore(target, DMCORE_DISPOSITION_REPLACE, stream), DMCORE_OK);
    EXPECT_EQ(ReadFile(target), "new content");
    EXPECT_EQ(ListDir(dir_.Path()), (std::vector<std::string>{"source", "target"}));
    // A restore does not create missing directories.
    EXPECT_EQ(Restore(dir_ / "missing-dir/target", DMCORE_DISPOSITION_CREATE_NEW, stream),
              DMCORE_E_NOT_FOUND);
}

// Writes the complete stream but closes without a commit. This is what happens when a
// MacDriverManagerRestoreStream is destroyed before Flush.
TEST_F(DmCoreTest, RestoreWithoutCommitLeavesNothingBehind) {
    const std::string source = dir_ / "source";
    WriteFile(source, std::string(100000, 'q'));
    const Bytes stream = BackupStream(source);
    EXPECT_EQ(Restore(dir_ / "target", DMCORE_DISPOSITION_CREATE_NEW, stream, false), DMCORE_OK);
    EXPECT_EQ(ListDir(dir_.Path()), (std::vector<std::string>{"source"}));
}

// The target does not exist when the restore is opened, so a check made at that point alone would
// pass. The commit has to find the file that arrived since and keep it, even though the stream was
// complete.
TEST_F(DmCoreTest, FileAppearingBeforeCommitIsNotReplaced) {
    const std::string source = dir_ / "source";
    WriteFile(source, "restored");
    const Bytes stream = BackupStream(source);
    const std::string target = dir_ / "target";

    _QRTScanContext* context = nullptr;
    ASSERT_EQ(OpenRestore(target, DMCORE_DISPOSITION_CREATE_NEW, &context), DMCORE_OK);
    _QRTFileHandle* file = nullptr;
    ASSERT_EQ(files_->open_file(context, DMCORE_FILE_MODE_RESTORE, &file), DMCORE_OK);
    uint64_t written = 0;
    ASSERT_EQ(files_->write_restore_records(file, stream.data(), stream.size(), &written), DMCORE_OK);
    WriteFile(target, "someone else's");
    EXPECT_EQ(files_->commit_restore(file), DMCORE_E_ALREADY_EXISTS);
    // Closing after the failed commit is what removes the temporary file, as the listing below
    // confirms.
    files_->close_file(file);
    scan_->close_scan_context(context, nullptr);
    EXPECT_EQ(ReadFile(target), "someone else's");
    EXPECT_EQ(ListDir(dir_.Path()), (std::vector<std::string>{"source", "target"}));
}

// The limit on attributes is applied at backup, because a file that is archived but can never be
// restored would be lost. Just below the limit the full round trip must work.
TEST_F(DmCoreTest, ExtendedAttributesBackUpOnlyWithinWhatARestoreAccepts) {
    const TestSupport::TempDir tmpfs(kTmpfs);
    const std::string value = PseudoRandomBytes(DMCORE_XATTR_VALUE_MAX, 7);
    const struct {
        int count;
        int32_t backup;
    } cases[] = {
        // 255 names of 9 bytes and values of 64 KiB stay just below the limit; 300 pass it.
        {255, DMCORE_OK},
        {300, DMCORE_E_TOO_LARGE},
    };
    for (const auto& c : cases) {
        // Names the attribute count in each failure message of this round.
        SCOPED_TRACE(c.count);
        const std::string source = tmpfs / ("source" + std::to_string(c.count));
        WriteFile(source, "content");
        for (int i = 0; i < c.count; ++i) {
            char name[24];
            snprintf(name, sizeof(name), "user.a%03d", i);
            ASSERT_EQ(setxattr(source.c_str(), name, value.data(), value.size(), 0), 0);
        }
        _QRTScanContext* context = nullptr;
        ASSERT_EQ(OpenBackup(source, &context), DMCORE_OK);
        _QRTFileHandle* file = nullptr;
        // The context opens in both cases; the refusal comes with the file, where the attributes
        // are looked at. So the context has to be closed even when there is no file handle.
        EXPECT_EQ(files_->open_file(context, DMCORE_FILE_MODE_BACKUP, &file), c.backup);
        if (file != nullptr) {
            files_->close_file(file);
        }
        scan_->close_scan_context(context, nullptr);
        if (c.backup != DMCORE_OK) {
            continue;
        }
        const std::string restored = tmpfs / ("restored" + std::to_string(c.count));
        ASSERT_EQ(Restore(restored, DMCORE_DISPOSITION_CREATE_NEW, BackupStream(source), true, 65536),
                  DMCORE_OK);
        EXPECT_EQ(ReadFile(restored), "content");
        // Called without a buffer, listxattr returns the size of the name list, so equal numbers
        // mean that no name was dropped.
        EXPECT_EQ(listxattr(restored.c_str(), nullptr, 0), listxattr(source.c_str(), nullptr, 0));
        std::string got(value.size(), '\0');
        // Names are numbered from 000, so a254 is the last of the 255 and shows that the end of
        // the list arrived too.
        ASSERT_EQ(getxattr(restored.c_str(), "user.a254", got.data(), got.size()),
                  static_cast<ssize_t>(value.size()));
        EXPECT_EQ(got, value);
    }
}

// Restores a file recorded as owned by `uid`:`gid` with set-id bits, as the user 65534 when the
// test runs as root; returns the restored mode, or a negative step that failed.
int RestoreSetIdFileAsUnprivileged(const _QRTScanContextTable* scan, const _QRTFileTable* files,
                                   const std::string& path, uint32_t uid, uint32_t gid) {
    // An inode record with both set-id bits followed by a small script as data. It is built by
    // hand because a backup could only record the owner a real file has.
    const Bytes stream = [&] {
        Bytes out = RecordBytes(DMCORE_RECORD_KIND_INODE, "", InodeContent(06755, uid, gid));
        const Bytes data = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "#!/bin/sh\n");
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }();
    const _QRTRestoreParameters params{DMCORE_DISPOSITION_CREATE_NEW, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    _QRTScanContext* context = nullptr;
    if (scan->open_scan_context(path.c_str(), nullptr, 0, DMCORE_OPEN_RESTORE, &params, 0, 0, 0, &context,
                                nullptr, nullptr) != DMCORE_OK) {
        return -1;
    }
    _QRTFileHandle* file = nullptr;
    uint64_t written = 0;
    // Each stage has its own negative value: -1 for the context, -2 for open, write or commit, and
    // -3 for the final stat. A mode is never negative, so the caller can tell them apart.
    int result = -2;
    if (files->open_file(context, DMCORE_FILE_MODE_RESTORE, &file) == DMCORE_OK &&
        files->write_restore_records(file, stream.data(), stream.size(), &written) == DMCORE_OK &&
        files->commit_restore(file) == DMCORE_OK) {
        struct stat st {};
        result = stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -3;
    }
    files->close_file(file);
    scan->close_scan_context(context, nullptr);
    return result;
}

// A restore that runs without root cannot give a file to another owner. Keeping the set-id bits
// then would let the file run with the rights of whoever restored it, so they have to go, and the
// log says so.
TEST_F(DmCoreTest, SetIdBitsStayOnlyWithTheRecordedOwner) {
    const bool root = geteuid() == 0;
    const uid_t user = root ? 65534 : geteuid();
    const gid_t group = root ? 65534 : getegid();
    // A directory the unprivileged user may write to, below one it may pass through.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string shared = dir_ / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // The umask may have removed bits from the mode given to mkdir, and the unprivileged user
    // needs to write here.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    // The bits survive only where both user and group match. With the right user but group 0, mode
    // 06755 becomes 0755.
    const struct {
        const char* name;
        uint32_t uid;
        uint32_t gid;
        int mode;
    } cases[] = {
        {"own", user, group, 06755},
        {"root's", 0, 0, 0755},
        {"own user, root's group", user, 0, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = shared + "/" + c.name;
        int mode;
        if (!root) {
            mode = RestoreSetIdFileAsUnprivileged(scan_, files_, path, c.uid, c.gid);
            EXPECT_EQ(framework_->Log().Contains(1, "Restored '" + path + "' without its set-user-ID"),
                      c.mode != 06755);
        } else {
            // A child process gives up root for good, while the test itself stays root for the
            // next case and for cleaning up.
            const pid_t child = fork();
            if (child == 0) {
                // The order matters: once setuid has dropped root, the groups could no longer be
                // changed.
                if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(user) != 0) {
                    _exit(1);
                }
                const int got = RestoreSetIdFileAsUnprivileged(scan_, files_, path, c.uid, c.gid);
                // Checked inside the child, since the log entry is made in its copy of the
                // framework and the parent does not see it.
                const bool logged =
                    framework_->Log().Contains(1, "Restored '" + path + "' without its set-user-ID");
                // Leaves by _exit so that the child does not run the exit handlers and cleanup
                // that belong to the parent. 0 means mode and log were as expected, 1 that
                // dropping root failed, 2 a wrong result.
                _exit(got == c.mode && logged == (c.mode != 06755) ? 0 : 2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the restore as user 65534 went wrong";
            // Read again by the parent, so that both branches end with a mode for the common
            // check.
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            mode = static_cast<int>(st.st_mode & 07777);
        }
        EXPECT_EQ(mode, c.mode);
    }
}

// The directory is renamed between writing and commit. The file must then appear neither in the
// moved directory nor in whatever has taken over its name, which in the second case is a link.
TEST_F(DmCoreTest, RestoreIntoADirectoryMovedMeanwhileFailsAndLeavesNothing) {
    const Bytes stream = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "restored");
    const struct {
        const char* name;
        bool linkInPlace;  // a link to another directory takes the moved one's name
    } cases[] = {{"moved", false}, {"moved, a link in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir_ / "sub";
        const std::string moved = dir_ / "moved";
        const std::string other = dir_ / "other";
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
        _QRTScanContext* context = nullptr;
        _QRTFileHandle* file = nullptr;
        // Assertions inside a helper end just the helper, so the test has to ask whether it failed
        // before using the handles.
        ASSERT_NO_FATAL_FAILURE(BeginRestore(sub + "/target", stream, &context, &file));
        ASSERT_EQ(rename(sub.c_str(), moved.c_str()), 0);
        if (c.linkInPlace) {
            ASSERT_EQ(symlink(other.c_str(), sub.c_str()), 0);
        }
        EXPECT_EQ(files_->commit_restore(file), DMCORE_E_DESTINATION_MOVED);
        files_->close_file(file);
        scan_->close_scan_context(context, nullptr);
        EXPECT_TRUE(ListDir(moved).empty());
        EXPECT_TRUE(ListDir(other).empty());
        // In the first case nothing has taken the name, so the result is not checked.
        unlink(sub.c_str());
        // Removing a directory works only when it is empty, and the next round needs the same
        // names free again.
        ASSERT_EQ(rmdir(moved.c_str()), 0);
        ASSERT_EQ(rmdir(other.c_str()), 0);
    }
}

// Until the commit, the restored data sits under a temporary name in the destination directory.
// Giving up must remove that file by what it is, not by its name, since another file may carry the
// name by then.
TEST_F(DmCoreTest, AbandonedRestoreRemovesOnlyItsOwnTemporaryFile) {
    const Bytes stream = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "restored");
    _QRTScanContext* context = nullptr;
    _QRTFileHandle* file = nullptr;
    ASSERT_NO_FATAL_FAILURE(BeginRestore(dir_ / "target", stream, &context, &file));
    const std::vector<std::string> names = ListDir(dir_.Path());
    // The single entry is the temporary file, as the target itself does not exist yet; its name is
    // used below.
    ASSERT_EQ(names.size(), 1u);
    // Someone else's file put under the temporary name meanwhile.
    WriteFile(dir_ / "foreign", "someone else's");
    // The rename replaces the temporary file, so closing the handle finds a different file under
    // its name.
    ASSERT_EQ(rename((dir_ / "foreign").c_str(), (dir_ / names[0]).c_str()), 0);
    files_->close_file(file);
    scan_->close_scan_context(context, nullptr);
    EXPECT_EQ(ReadFile(dir_ / names[0]), "someone else's");
}

// Damage may be noticed while writing or, for a stream that simply stops, not before the commit.
// Restore returns the first failure, so either way the same code is expected, and no file may
// remain.
TEST_F(DmCoreTest, MalformedRestoreStreamsFailAndLeaveNothing) {
    const Bytes data = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "0123456789");
    // Drops bytes from the end; the argument is a copy, so the shared data record stays whole.
    auto cut = [](Bytes bytes, size_t drop) {
        bytes.resize(bytes.size() - drop);
        return bytes;
    };
    auto join = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Each entry breaks one rule of the format. Cutting 3 bytes from the ten-byte record leaves a
    // header that announces 10 with 7 present. The entry with a size of 1 << 40 is a bare header,
    // whose announced size must not be believed. The name with a zero byte has its length given,
    // as it would otherwise end after "user.a".
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"header cut short", cut(join(data, Header(DMCORE_RECORD_KIND_XATTR, 1, 1)), 5)},
        {"content cut short", cut(data, 3)},
        {"second data record", join(data, data)},
        {"unknown kind", RecordBytes(99, "", "x")},
        {"attribute without name", RecordBytes(DMCORE_RECORD_KIND_XATTR, "", "x")},
        {"attribute name with zero byte",
         RecordBytes(DMCORE_RECORD_KIND_XATTR, std::string("user.a\0b", 8), "x")},
        {"inode record of wrong size", RecordBytes(DMCORE_RECORD_KIND_INODE, "", "short")},
        {"absurd attribute size", Header(DMCORE_RECORD_KIND_XATTR, uint64_t{1} << 40, 6)},
        {"data record with a name", RecordBytes(DMCORE_RECORD_KIND_DATA, "n", "x")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Restore(dir_ / "target", DMCORE_DISPOSITION_CREATE_NEW, c.stream),
                  DMCORE_E_MALFORMED_STREAM)
            << c.name;
        EXPECT_TRUE(ListDir(dir_.Path()).empty()) << c.name;
    }
}

// No records at all is a valid stream: the loop in Restore writes nothing, and the commit alone
// creates the file.
TEST_F(DmCoreTest, EmptyStreamRestoresAnEmptyFile) {
    ASSERT_EQ(Restore(dir_ / "empty", DMCORE_DISPOSITION_CREATE_NEW, {}), DMCORE_OK);
    EXPECT_EQ(ReadFile(dir_ / "empty"), "");
}

// The mark is handed over when the scan context is closed, yet it may count only for a file that
// was committed, and only for that very file.
TEST_F(DmCoreTest, CleanMarkIsRecordedForACommittedRestoreOnly) {
    const std::string source = dir_ / "source";
    WriteFile(source, "x");
    const Bytes stream = BackupStream(source);
    const _QRTCleanMark mark{3600, DMCORE_CLEAN_MARK_KIND, DMCORE_CLEAN_MARK_SCOPE};

    // The clock can move on during the restore, so the expiry is checked against a range: the time
    // before plus 3600 up to the time after plus 3600.
    const auto before = static_cast<uint64_t>(time(nullptr));
    ASSERT_EQ(Restore(dir_ / "marked", DMCORE_DISPOSITION_CREATE_NEW, stream, true, 7, &mark), DMCORE_OK);
    const auto expiry = Host::DmCore::CleanMarkExpiry(dir_ / "marked");
    ASSERT_TRUE(expiry.has_value());
    EXPECT_GE(*expiry, before + 3600);
    EXPECT_LE(*expiry, static_cast<uint64_t>(time(nullptr)) + 3600);

    ASSERT_EQ(Restore(dir_ / "unmarked", DMCORE_DISPOSITION_CREATE_NEW, stream), DMCORE_OK);
    EXPECT_FALSE(Host::DmCore::CleanMarkExpiry(dir_ / "unmarked").has_value());
    // Passes a mark with a restore that is not committed, as the third argument from the end is
    // false.
    ASSERT_EQ(Restore(dir_ / "abandoned", DMCORE_DISPOSITION_CREATE_NEW, stream, false, 7, &mark), DMCORE_OK);
    EXPECT_FALSE(Host::DmCore::CleanMarkExpiry(dir_ / "abandoned").has_value());

    // Another file put in its place is not the one that was marked.
    ASSERT_EQ(unlink((dir_ / "marked").c_str()), 0);
    // The path is the same but the file is new, so a mark looked up by path alone would be wrong
    // here.
    WriteFile(dir_ / "marked", "other");
    EXPECT_FALSE(Host::DmCore::CleanMarkExpiry(dir_ / "marked").has_value());
}

// The digests of a file opened by path arrive in one buffer, one after the other. Another class
// number is answered as unsupported, and a missing file as not found.
TEST_F(DmCoreTest, FileInformationGivesTheDigests) {
    WriteFile(dir_ / "abc", "abc");
    _QRTFileHandle* file = nullptr;
    ASSERT_EQ(init_->file_info->open_file_by_path((dir_ / "abc").c_str(), 5, &file), DMCORE_OK);
    uint8_t hashes[DMCORE_INFO_HASHES_SIZE];
    ASSERT_EQ(
        init_->file_info->query_file_information(file, DMCORE_INFO_CLASS_HASHES, hashes, sizeof(hashes)),
        DMCORE_OK);
    EXPECT_EQ(init_->file_info->query_file_information(file, 1, hashes, sizeof(hashes)),
              DMCORE_E_UNSUPPORTED);
    files_->close_file(file);
    const uint8_t md5[] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                           0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    const uint8_t sha1Head[] = {0xa9, 0x99, 0x3e, 0x36};
    const uint8_t sha256Head[] = {0xba, 0x78, 0x16, 0xbf};
    // The first digest takes 16 bytes and the second 20, so they start at 0, 16 and 36. The first
    // is compared in full and the other two by their first 4 bytes.
    EXPECT_EQ(std::memcmp(hashes, md5, 16), 0);
    EXPECT_EQ(std::memcmp(hashes + 16, sha1Head, 4), 0);
    EXPECT_EQ(std::memcmp(hashes + 36, sha256Head, 4), 0);
    EXPECT_EQ(init_->file_info->open_file_by_path((dir_ / "none").c_str(), 5, &file), DMCORE_E_NOT_FOUND);
}

// The attacker owns a directory on the way to a restore and, after the quarantine, swaps it for
// a link to a directory only root may write.
TEST_F(DmCoreTest, RestoreRefusesADestinationWhosePathHasALink) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to swap a directory as another user";
    }
    using TestSupport::kOtherUser;
    // Lets the other user pass through the test directory to its own home below, without being
    // able to list it.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string rootOnly = dir_ / "rootonly";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    // Needed by the second case: with "a" swapped for a link to this tree, the path a/b/evil.sh
    // would resolve to an existing directory b here. The refusal then cannot come from a missing
    // directory.
    ASSERT_EQ(mkdir((rootOnly + "/b").c_str(), 0700), 0);
    const Bytes stream = [] {
        Bytes out = RecordBytes(DMCORE_RECORD_KIND_INODE, "", InodeContent(0755, kOtherUser, kOtherUser));
        const Bytes data = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "#!/bin/sh\n");
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }();
    // The link stands once directly above the file and once a level higher, so checking the last
    // directory alone would miss the second case.
    const struct {
        const char* name;
        const char* swapped;      // below the user's home
        const char* destination;  // below the user's home
    } cases[] = {
        {"the file's directory", "b", "b/evil.sh"},
        {"a directory above it", "a", "a/b/evil.sh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The index of the case gives each round its own home, home-0 and home-1.
        const std::string home = dir_ / ("home-" + std::to_string(&c - cases));
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
        const std::string swapped = home + "/" + c.swapped;
        const std::string destination = home + "/" + c.destination;
        const std::string below = swapped + "/b";
        ASSERT_TRUE(TestSupport::AsOtherUser(
            [&] { return mkdir(swapped.c_str(), 0755) == 0 && mkdir(below.c_str(), 0755) == 0; }));
        ASSERT_TRUE(TestSupport::SwapForLinkAsOtherUser(swapped, rootOnly));

        EXPECT_EQ(Restore(destination, DMCORE_DISPOSITION_CREATE_NEW, stream), DMCORE_E_LINK_IN_PATH);
        // The directory the link points to still holds just its own subdirectory, and that one is
        // still empty.
        EXPECT_EQ(ListDir(rootOnly), std::vector<std::string>{"b"});
        EXPECT_TRUE(ListDir(rootOnly + "/b").empty());
        EXPECT_TRUE(framework_->Log().Contains(
            1, "Refused to restore '" + destination + "': its path has a symbolic link"));
    }
}

// Whoever owns a directory can rename or replace what is in it. A file is therefore restored only
// where that power lies with root or with the recorded owner of the file.
TEST_F(DmCoreTest, RestoreCommitsOnlyIntoADirectoryOfRootOrTheFilesOwner) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give directories and files to other users";
    }
    using TestSupport::kOtherUser;
    // The third case shows that the rule goes by the recorded owner: the same directory that is
    // accepted for its own user's file is refused for a file of root.
    const struct {
        const char* name;
        uid_t directoryOwner;
        uid_t fileOwner;
        int32_t result;
    } cases[] = {
        {"the file owner's", kOtherUser, kOtherUser, DMCORE_OK},
        {"root's", 0, kOtherUser, DMCORE_OK},
        {"another user's, for a file of root", kOtherUser, 0, DMCORE_E_FOREIGN_DIRECTORY},
        {"another user's", kOtherUser - 1, kOtherUser, DMCORE_E_FOREIGN_DIRECTORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = dir_ / ("dir-" + std::to_string(&c - cases));
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        ASSERT_EQ(chown(directory.c_str(), c.directoryOwner, c.directoryOwner), 0);
        Bytes stream = RecordBytes(DMCORE_RECORD_KIND_INODE, "", InodeContent(0644, c.fileOwner, c.fileOwner));
        const Bytes data = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "restored");
        stream.insert(stream.end(), data.begin(), data.end());
        const std::string path = directory + "/file";

        EXPECT_EQ(Restore(path, DMCORE_DISPOSITION_CREATE_NEW, stream), c.result);
        if (c.result == DMCORE_OK) {
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            // The file takes its owner from the inode record, not from the directory or the
            // process.
            EXPECT_EQ(st.st_uid, c.fileOwner);
        } else {
            // A refusal leaves no temporary file and is logged with the owner that caused it.
            EXPECT_TRUE(ListDir(directory).empty());
            EXPECT_TRUE(framework_->Log().Contains(1, "Refused to restore '" + path + "': its directory belongs to user " +
                                                          std::to_string(c.directoryOwner)));
        }
    }
}

// An attribute that cannot be set makes the whole restore fail, so that no file appears with part
// of its metadata missing. The log names the attribute, its size and the path.
TEST_F(DmCoreTest, AnAttributeTheDestinationCannotHoldFailsTheRestoreAndLeavesNothing) {
    const struct {
        const char* name;
        std::string attribute;
        std::string value;
    } cases[] = {
        {"a namespace no file system knows", "nonexistent.name", "x"},
        {"a value larger than the file system keeps", "user.big", PseudoRandomBytes(60 << 10, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string probe = dir_ / "probe";
        WriteFile(probe, "");
        // Tries the attribute on a plain file first, because what a file system takes depends on
        // where the tests run. If it is accepted, there is no refusal to observe.
        const bool held = setxattr(probe.c_str(), c.attribute.c_str(), c.value.data(), c.value.size(), 0) == 0;
        // Removed before the restore, since the check at the end expects an empty directory.
        ASSERT_EQ(unlink(probe.c_str()), 0);
        if (held) {
            // A disk file system that keeps large values (ext4 with ea_inode, XFS) shows nothing here.
            std::printf("skipped: the test directory's file system holds %s\n", c.name);
            continue;
        }
        Bytes stream = RecordBytes(DMCORE_RECORD_KIND_DATA, "", "restored");
        const Bytes attribute = RecordBytes(DMCORE_RECORD_KIND_XATTR, c.attribute, c.value);
        // The attribute comes after the data, so the content has already been taken when the
        // failure arises and has to be discarded again.
        stream.insert(stream.end(), attribute.begin(), attribute.end());
        const std::string path = dir_ / "target";

        // One write: it completes the attribute's record and fails.
        EXPECT_EQ(Restore(path, DMCORE_DISPOSITION_CREATE_NEW, stream, true, stream.size()), DMCORE_E_XATTR_REFUSED);
        EXPECT_TRUE(ListDir(dir_.Path()).empty());
        EXPECT_TRUE(framework_->Log().Contains(1, "Cannot restore the extended attribute '" + c.attribute + "' (" +
                                                      std::to_string(c.value.size()) + " bytes) of '" + path + "'"));
    }
}

}  // namespace
