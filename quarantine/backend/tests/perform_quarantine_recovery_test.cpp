/*
 * Checks what the start-up does with archives that an interrupted run left behind, in two separate
 * passes. Recover goes through the archive directory and registers an archive without a record,
 * removes it if its original is still there or its history entry is closed, or logs why it can't
 * be read. FinishInterrupted takes one registered archive and either completes the deletion of its
 * original or withdraws the record. Both passes reach the database and the log through callbacks.
 * Most tests first run a whole quarantine and then undo part of its effect to get the interrupted
 * state.
 */
#include "perform_quarantine/perform_quarantine_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "perform_quarantine/perform_quarantine_original.h"
#include "perform_quarantine_test_support.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine::PerformTesting {
namespace {

// The callbacks work on the fixture's database, so the results are checked there and on disk.
// `log_` grows over the calls; a test that loops clears it or looks at its last line.
class RecoveryTest : public DatabaseFixture {
protected:
    // As the start-up calls it: over the database, before anything else touches the archives.
    void Recover() { Recover([this] { return database_.SelectArchiveIDs(); }); }
    // The source of the registered IDs is a parameter so that a test can make it throw.
    void Recover(std::function<std::vector<std::string>()> registeredArchiveIDs) {
        ArchiveRecoveryCallbacks callbacks;
        callbacks.registeredArchiveIDs = std::move(registeredArchiveIDs);
        // The history tells apart two archives that both lack a registration: one whose entry was
        // closed, which is to go, and one whose record was lost, which is to be registered.
        callbacks.archiveState = [this](const std::string& id) {
            return database_.QueryArchiveStateFromHistory(id);
        };
        callbacks.registerArchive = [this](const Core::ArchiveInfo& info) {
            database_.RegisterArchive(info);
        };
        callbacks.unregisterArchive = [this](const std::string& id) { database_.UnregisterArchive(id); };
        // The level stands in front of the text, so comparing a line checks both: "0 ..." for work
        // done, "2 ..." for a failure.
        callbacks.log = [this](int level, const std::string& text) {
            log_.push_back(std::to_string(level) + " " + text);
        };
        RecoverUnregisteredArchives(ListArchiveDirectory(archives_), callbacks);
    }

    // A quarantine whose registration is not in the database: the file was archived and
    // deleted, then its rows were taken away. Returns the original's path.
    std::string UnregisteredArchive(const std::string& name) {
        QuarantineNewFile(name);
        // Only the database forgets the archive; the zip stays in the archive directory.
        database_.UnregisterArchive(archiveID_);
        return files_ + "/" + name;
    }

    // The record is read back from the database and passed on as the start-up would find it. This
    // pass neither lists IDs nor registers anything, so the other callbacks stay unset.
    void FinishInterrupted() {
        std::vector<Core::ArchiveInfo> registered;
        database_.ReportArchiveInfo(archiveID_,
                                    [&](const Core::ArchiveInfo& info) { registered.push_back(info); });
        ASSERT_EQ(registered.size(), 1u);
        ArchiveRecoveryCallbacks callbacks;
        callbacks.unregisterArchive = [this](const std::string& id) { database_.UnregisterArchive(id); };
        callbacks.log = [this](int level, const std::string& text) {
            log_.push_back(std::to_string(level) + " " + text);
        };
        FinishInterruptedQuarantine(archives_, registered[0], callbacks);
    }

    std::vector<std::string> log_;
};

TEST_F(RecoveryTest, ArchiveWithoutItsRecordIsRegisteredFromItsMeta) {
    UnregisteredArchive("sample.bin");
    const std::string archiveID = archiveID_;
    ASSERT_TRUE(Exists(ZipPath()));
    ASSERT_FALSE(IsRegistered(archiveID));

    Recover();
    std::vector<Core::ArchiveInfo> listed;
    database_.ReportArchiveInfo(archiveID, [&](const Core::ArchiveInfo& info) { listed.push_back(info); });
    ASSERT_EQ(listed.size(), 1u);
    // The rows were deleted, so the archive's own meta is the only source left for the expected
    // values.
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

// A run that ended after the archive got its name but before its registration: the original
// was never touched, so the archive goes and the file stays where it is, unquarantined. A
// file that is no longer the archived one keeps its archive, registered.
TEST_F(RecoveryTest, ArchiveWithoutItsRecordBesideItsOriginalIsRemoved) {
    const struct {
        const char* name;
        const char* content;  // of the file put back at the original's place
        bool archiveStays;
    } cases[] = {
        {"same content", "content of sample.bin", false},
        {"other content", "other content", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = UnregisteredArchive("sample.bin");
        // The quarantine deleted the original, so this is a newly made file; in the first case it
        // counts as the original because it holds the archived bytes.
        WriteFile(original, c.content);

        Recover();
        EXPECT_EQ(ReadFile(original), c.content);
        EXPECT_EQ(Exists(ZipPath()), c.archiveStays);
        EXPECT_EQ(IsRegistered(archiveID_), c.archiveStays);
        if (!c.archiveStays) {
            EXPECT_EQ(log_.back(), "0 Removed archive '" + archiveID_ +
                                       "' of an interrupted quarantine: its original '" + original +
                                       "' is still in place");
        }
        // The file must still be there in both cases, so a failing unlink would also show that the
        // recovery deleted it.
        ASSERT_EQ(unlink(original.c_str()), 0);
    }
}

// A run that ended after the registration, while deleting the original.
TEST_F(RecoveryTest, InterruptedQuarantineIsFinishedOrUndone) {
    // The record is withdrawn in one case only, when the archive is missing. In the other cases
    // the archive exists and stays registered, whatever is found at the original's place.
    const struct {
        const char* name;
        const char* original;  // content put back at the original's place; null: none
        bool removeArchive;
        const char* originalAfter;  // null: gone
        bool registeredAfter;
        const char* logged;
        // Rows that stop before this member have no file under the aside name and expect none
        // afterwards.
        const char* aside = nullptr;  // content under the name it is set aside to before its deletion
        bool asideAfter = false;
    } cases[] = {
        {"original still the archived file", "content of sample.bin", false, nullptr, true,
         "' finished: deleted the original '"},
        {"original gone", nullptr, false, nullptr, true, "' had completed: the original '"},
        {"another file in its place", "changed", false, "changed", true,
         "' is not the archived file; it is left alone"},
        {"archive missing", "content of sample.bin", true, "content of sample.bin", false,
         " undone: its archive is missing"},
        {"original set aside, not deleted yet", nullptr, false, nullptr, true, "', set aside as '",
         "content of sample.bin", false},
        {"another file under the aside name", nullptr, false, nullptr, true,
         "' is not the archived file; it is left alone", "planted", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = files_ + "/sample.bin";
        QuarantineNewFile("sample.bin");
        // With null the place stays empty, because the quarantine that just ran has deleted the
        // file.
        if (c.original) {
            WriteFile(original, c.original);
        }
        if (c.removeArchive) {
            // Now the file put back is the only copy of the content, so it must survive although
            // it equals the archived one.
            ASSERT_EQ(unlink(ZipPath().c_str()), 0);
        }
        // The aside name is derived from the archive ID alone, so a later start can work out where
        // an interrupted run put the file.
        const std::string aside = files_ + "/" + AsideName(archiveID_);
        if (c.aside) {
            WriteFile(aside, c.aside);
        }
        log_.clear();

        FinishInterrupted();

        EXPECT_EQ(Exists(aside), c.asideAfter);
        // Clears the planted file of the last case; in the others the name is already free and the
        // failing unlink doesn't matter.
        unlink(aside.c_str());

        if (c.originalAfter) {
            EXPECT_EQ(ReadFile(original), c.originalAfter);
        } else {
            EXPECT_FALSE(Exists(original));
        }
        EXPECT_EQ(IsRegistered(archiveID_), c.registeredAfter);
        // Finishing neither deletes nor makes an archive: the zip exists exactly when the test
        // left it there.
        EXPECT_EQ(Exists(ZipPath()), !c.removeArchive);
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find(c.logged), std::string::npos) << log_[0];
        unlink(original.c_str());
    }
}

// The owner of the original's directory swaps it for a link to root's directory, which holds
// a file equal to the archived one under the original's name or its aside name.
TEST_F(RecoveryTest, InterruptedQuarantineFollowsNoLinkInPlaceOfTheDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the swap is done by another user, which needs root";
    }
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string home = files_ + "/home";
    const std::string e = home + "/e";
    const std::string moved = home + "/e.real";
    const std::string rootOnly = dir_ / "rootonly";
    // The directory outlives both rounds, while the home is built anew for each; the other user
    // can't look into it.
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside ? "aside name" : "original name");
        ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(e.c_str(), 0755), 0);
        ASSERT_EQ(chown(home.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(chown(e.c_str(), kOtherUser, kOtherUser), 0);
        // The quarantine completes before the swap, so the true original is already gone and any
        // file found afterwards is a foreign one.
        QuarantineNewFile("home/e/sample.bin");
        // Root's file gets the very name the finishing pass looks for, the aside name in one round
        // and the original's in the other.
        const std::string rootFile = rootOnly + "/" + (aside ? AsideName(archiveID_) : "sample.bin");
        // The bytes equal the archived ones, so a comparison of content would not protect this
        // file; only refusing the link does.
        WriteFile(rootFile, "content of home/e/sample.bin");
        ASSERT_TRUE(AsOtherUser(
            [&] { return rename(e.c_str(), moved.c_str()) == 0 && symlink(rootOnly.c_str(), e.c_str()) == 0; }));
        log_.clear();

        FinishInterrupted();

        EXPECT_EQ(ReadFile(rootFile), "content of home/e/sample.bin");
        EXPECT_TRUE(IsRegistered(archiveID_));
        EXPECT_TRUE(Exists(ZipPath()));
        ASSERT_EQ(log_.size(), 1u);
        // The link is reported in the same words as a different file in the original's place.
        EXPECT_NE(log_[0].find("' is not the archived file; it is left alone"), std::string::npos) << log_[0];
        // Removes the link "e" itself and not what it points to, so root's file is still there for
        // the unlink below.
        std::filesystem::remove_all(home);
        ASSERT_EQ(unlink(rootFile.c_str()), 0);
    }
}

// Without the registered IDs every archive would look unregistered: none is touched.
TEST_F(RecoveryTest, NothingIsDoneWhenTheRegisteredArchivesCannotBeRead) {
    const std::string original = UnregisteredArchive("sample.bin");
    // An original beside its unregistered archive is the state in which a working recovery removes
    // the archive. Going on with an empty list of IDs would therefore be noticed.
    WriteFile(original, "content of sample.bin");

    // The exception must end inside the recovery: it is logged at level 2 with its text, and the
    // caller goes on.
    Recover([]() -> std::vector<std::string> { throw COMMON_LOGIC_ERROR("database is locked"); });

    EXPECT_TRUE(Exists(ZipPath()));
    EXPECT_FALSE(IsRegistered(archiveID_));
    EXPECT_EQ(log_, std::vector<std::string>{"2 Failed to look for unregistered archives: database is locked"});
}

// Once its entry is closed the archive is no longer registered, so by the list of IDs alone it
// looks like one whose record was lost. Registering it would bring back an archive that was
// already restored or deleted; the state in the history prevents that.
TEST_F(RecoveryTest, LeftoverOfAClosedHistoryEntryIsRemoved) {
    for (const ArchiveState closed :
         {ArchiveState::Restored, ArchiveState::Deleted, ArchiveState::DeletedByRetention}) {
        SCOPED_TRACE(static_cast<int>(closed));
        const std::string archiveID = QuarantineNewFile("sample.bin");
        // The database was told, the file's removal did not happen.
        database_.DeleteArchiveInfoFromDatabase(archiveID, closed);
        Recover();
        EXPECT_FALSE(Exists(ZipPath()));
        // Removing the leftover must not alter how the entry was closed.
        EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), closed);
    }
}

TEST_F(RecoveryTest, OtherFilesAndRegisteredArchivesStay) {
    const std::string registered = QuarantineNewFile("sample.bin");
    // The name is not a UUID, so the file is passed over without a log line; the single line
    // expected below belongs to the damaged archive.
    WriteFile(archives_ + "/notes.zip", "not an archive of ours");
    const std::string damagedID = Common::NewUuidAsStringLower();
    WriteFile(archives_ + "/" + damagedID + ".zip", "damaged");
    Recover();

    // The IDs are random, so their order is settled here with min and max. "notes.zip" comes last
    // because a UUID starts with a hex digit, which sorts before 'n'.
    EXPECT_EQ(DirectoryNames(archives_),
              (std::vector<std::string>{std::min(registered, damagedID) + ".zip",
                                        std::max(registered, damagedID) + ".zip", "notes.zip"}));
    EXPECT_FALSE(IsRegistered(damagedID));
    ASSERT_EQ(log_.size(), 1u);
    // rfind with position 0 tests the start of the line; the reason that follows is left open.
    EXPECT_EQ(log_[0].rfind("2 Can't recover archive '" + archives_ + "/" + damagedID + ".zip': ", 0), 0u)
        << log_[0];
}

// jsoncpp throws its own exception past 1,000 levels; the start-up must log it and go on.
TEST_F(RecoveryTest, ArchiveWhoseMetaNestsTooDeepIsLoggedAndLeft) {
    const std::string archiveID = Common::NewUuidAsStringLower();
    const std::string path = archives_ + "/" + archiveID + ".zip";
    // The object is one level and the arrays are 1,000 more, so the text is one level past the
    // limit while still being well-formed JSON.
    const std::string meta = "{\"archive\":\"" + archiveID + "\",\"deep\":" + std::string(1000, '[') +
                             std::string(1000, ']') + "}";
    auto zip = PkZip::CreateNewZipFile(path, PkZip::ZipOptions{}, nullptr);
    // The archive is made by hand with a meta entry only, stored unencrypted.
    auto entry = zip->OpenForWrite(Core::ARCHIVE_ENTRY_META, {0, PkZip::ZIP_ENCRYPTION_NONE});
    entry->Write(meta.data(), meta.size());
    entry->Flush();
    // The entry is let go before the zip is finalized, and the zip before Recover opens the file,
    // so that what is read is a finished archive.
    entry.reset();
    zip->Finalize();
    zip.reset();

    Recover();
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(IsRegistered(archiveID));
    // The parser's exception comes out as the same kind of message as other unreadable metas, and
    // the archive is kept.
    EXPECT_EQ(log_, std::vector<std::string>{"2 Can't recover archive '" + path +
                                             "': Bad format of archive meta, invalid json"});
}

}  // namespace
}  // namespace Quarantine::PerformTesting
