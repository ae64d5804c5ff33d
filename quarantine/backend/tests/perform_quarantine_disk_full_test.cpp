// A quarantine whose registration fails because the disk (or the database) is full keeps the
// original where it was, and leaves no row and no archive behind.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "perform_quarantine_test_support.h"

namespace Quarantine::PerformTesting {
namespace {

class DiskFullTest : public QuarantineFixture {
protected:
    ~DiskFullTest() override {
        database_.CloseDatabase();
        if (mounted_) {
            umount(mountPoint_.c_str());
        }
    }

    void OpenDatabase(const std::string& path) {
        database_.OpenDatabase(path);
        onRegister = [this](const Core::ArchiveInfo& info) { database_.RegisterArchive(info); };
        onUnregister = [this](const std::string& archiveID) { database_.UnregisterArchive(archiveID); };
    }

    // A tmpfs of a few pages; false (with the reason) when it cannot be mounted.
    bool MountSmallTmpfs(std::string& reason) {
        mkdir(mountPoint_.c_str(), 0700);
        if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0) {
            reason = std::string("can't mount a tmpfs: ") + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }

    // Writes into the tmpfs until nothing more fits.
    void FillTmpfs() {
        const int fd = open((mountPoint_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, '\0');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
    }

    void ExpectOriginalKept() {
        const std::string file = NewFile("sample.bin", "content");
        ScriptedFileDeleter deleter(0);
        auto factory = Factory({}, deleter);
        PerformRequest request = Request(file);
        // Rows that need pages the database cannot get.
        request.threat = std::string(20000, 't');
        auto completion = Launch(*factory, request);
        ASSERT_EQ(completion->Wait(), StatusCode::ErrorDiskFull) << completion->ErrorText();
        EXPECT_EQ(deleter.Attempts(), 0);
        EXPECT_EQ(ReadFile(file), "content");
        EXPECT_TRUE(DirectoryNames(archives_).empty());
        EXPECT_EQ(database_.GetStatistics(), 0u);
        EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID_), ArchiveState::Unknown);
    }

    QuarantineDatabase database_{[](int, const std::string&) {}};
    const std::string mountPoint_ = dir_ / "small";
    bool mounted_ = false;
};

TEST_F(DiskFullTest, DatabaseAtItsPageLimit) {
    OpenDatabase(dir_ / "quarantine.db");
    database_.Execute("PRAGMA max_page_count=1;");  // SQLite keeps it at the current page count
    ExpectOriginalKept();
}

TEST_F(DiskFullTest, DatabaseOnAFullDisk) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; DatabaseAtItsPageLimit covers the full database";
    }
    std::string reason;
    if (!MountSmallTmpfs(reason)) {
        GTEST_SKIP() << reason;
    }
    OpenDatabase(mountPoint_ + "/quarantine.db");
    FillTmpfs();
    ExpectOriginalKept();
}

}  // namespace
}  // namespace Quarantine::PerformTesting
