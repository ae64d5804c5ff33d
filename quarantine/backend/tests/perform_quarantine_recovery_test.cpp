#include "perform_quarantine/perform_quarantine_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "perform_quarantine_test_support.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine::PerformTesting {
namespace {

class RecoveryTest : public DatabaseFixture {
protected:
    // As the start-up calls it: over the database, before anything else touches the archives.
    void Recover() {
        ArchiveRecoveryCallbacks callbacks;
        callbacks.isRegistered = [this](const std::string& id) { return IsRegistered(id); };
        callbacks.archiveState = [this](const std::string& id) {
            return database_.QueryArchiveStateFromHistory(id);
        };
        callbacks.registerArchive = [this](const Core::ArchiveInfo& info) {
            database_.RegisterArchive(info);
        };
        callbacks.log = [this](int level, const std::string& text) {
            log_.push_back(std::to_string(level) + " " + text);
        };
        RecoverUnregisteredArchives(archives_, callbacks);
    }

    // A quarantine whose registration never happened (the run ended first, or the insert failed).
    std::string UnregisteredArchive(const std::string& name) {
        onRegister = [](const Core::ArchiveInfo&) { throw COMMON_LOGIC_ERROR("interrupted"); };
        StandardFileDeleter deleter;
        auto factory = Factory({}, deleter);
        auto completion = Launch(*factory, Request(NewFile(name, "content")));
        EXPECT_EQ(completion->Wait(), StatusCode::ErrorInternal);
        onRegister = [this](const Core::ArchiveInfo& info) { database_.RegisterArchive(info); };
        return archiveID_;
    }

    std::vector<std::string> log_;
};

TEST_F(RecoveryTest, ArchiveWithoutItsRecordIsRegisteredFromItsMeta) {
    const std::string archiveID = UnregisteredArchive("sample.bin");
    ASSERT_TRUE(Exists(ZipPath()));
    ASSERT_FALSE(IsRegistered(archiveID));

    Recover();
    std::vector<Core::ArchiveInfo> listed;
    database_.ReportArchiveInfo(archiveID, [&](const Core::ArchiveInfo& info) { listed.push_back(info); });
    ASSERT_EQ(listed.size(), 1u);
    const Core::ArchiveInfo meta = Core::ReadArchiveInfo(ZipPath());
    EXPECT_EQ(listed[0].file, "sample.bin");
    EXPECT_EQ(listed[0].md5, meta.md5);
    EXPECT_EQ(listed[0].timestamp, meta.timestamp);
    EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), ArchiveState::Quarantined);
    EXPECT_EQ(log_, std::vector<std::string>{"0 Registered archive '" + archiveID +
                                             "' that was found without its record"});

    // Once registered, it is left as it is.
    Recover();
    EXPECT_EQ(log_.size(), 1u);
    EXPECT_TRUE(Exists(ZipPath()));
}

TEST_F(RecoveryTest, LeftoverOfAClosedHistoryEntryIsRemoved) {
    for (const ArchiveState closed :
         {ArchiveState::Restored, ArchiveState::Deleted, ArchiveState::DeletedByRetention}) {
        SCOPED_TRACE(static_cast<int>(closed));
        const std::string archiveID = QuarantineNewFile("sample.bin");
        // The database was told, the file's removal did not happen.
        database_.DeleteArchiveInfoFromDatabase(archiveID, closed);
        Recover();
        EXPECT_FALSE(Exists(ZipPath()));
        EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), closed);
    }
}

TEST_F(RecoveryTest, OtherFilesAndRegisteredArchivesStay) {
    const std::string registered = QuarantineNewFile("sample.bin");
    WriteFile(archives_ + "/notes.zip", "not an archive of ours");
    const std::string damagedID = Common::NewUuidAsStringLower();
    WriteFile(archives_ + "/" + damagedID + ".zip", "damaged");
    Recover();

    EXPECT_EQ(DirectoryNames(archives_),
              (std::vector<std::string>{std::min(registered, damagedID) + ".zip",
                                        std::max(registered, damagedID) + ".zip", "notes.zip"}));
    EXPECT_FALSE(IsRegistered(damagedID));
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("2 Can't recover archive '" + archives_ + "/" + damagedID + ".zip': ", 0), 0u)
        << log_[0];
}

// jsoncpp throws its own exception past 1,000 levels; the start-up must log it and go on.
TEST_F(RecoveryTest, ArchiveWhoseMetaNestsTooDeepIsLoggedAndLeft) {
    const std::string archiveID = Common::NewUuidAsStringLower();
    const std::string path = archives_ + "/" + archiveID + ".zip";
    const std::string meta = "{\"archive\":\"" + archiveID + "\",\"deep\":" + std::string(1000, '[') +
                             std::string(1000, ']') + "}";
    auto zip = PkZip::CreateNewZipFile(path, PkZip::ZipOptions{}, nullptr);
    auto entry = zip->OpenForWrite(Core::ARCHIVE_ENTRY_META, {0, PkZip::ZIP_ENCRYPTION_NONE});
    entry->Write(meta.data(), meta.size());
    entry->Flush();
    entry.reset();
    zip->Finalize();
    zip.reset();

    Recover();
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(IsRegistered(archiveID));
    EXPECT_EQ(log_, std::vector<std::string>{"2 Can't recover archive '" + path +
                                             "': Bad format of archive meta, invalid json"});
}

}  // namespace
}  // namespace Quarantine::PerformTesting
