#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/archive_task.h"
#include "cli/quarantine_batch.h"
#include "e2e_support.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

namespace {

using E2e::Rows;
using Quarantine::StatusCode;

class RestoreEndToEndTest : public ::testing::Test {
protected:
    RestoreEndToEndTest() {
        site_.Start();
        site_.Backend().ApplyPolicy(E2e::Policy(3600));
    }

    std::string QuarantineSample(const std::string& name, const std::string& content) {
        QuarantineCtl::QuarantineBatch batch(site_.Backend(), "Threat", "e2e");
        batch.Post({site_.Sample(name, content)});
        batch.Launch();
        const std::vector<QuarantineCtl::QuarantineOutcome> outcomes = batch.Wait(nullptr);
        EXPECT_EQ(outcomes.at(0).status, StatusCode::Success) << outcomes[0].error.ToCompactString();
        return outcomes[0].archiveID.value_or("");
    }
    Quarantine::StatusResult Restore(const std::string& archiveID, const std::optional<std::string>& location,
                                     std::vector<unsigned>* percents = nullptr) {
        return QuarantineCtl::RunArchiveTask(
            site_.Backend(),
            [&](const std::string& activityID) {
                return site_.Backend().PostTaskToRestoreFromQuarantine(
                    activityID, Quarantine::RestoreRequest{archiveID, location});
            },
            [percents](unsigned percent) {
                if (percents) {
                    percents->push_back(percent);
                }
            });
    }
    Quarantine::StatusResult Delete(const std::string& archiveID) {
        return QuarantineCtl::RunArchiveTask(
            site_.Backend(),
            [&](const std::string& activityID) {
                return site_.Backend().PostTaskToDeleteFromQuarantine(activityID, Quarantine::DeleteRequest{archiveID});
            },
            nullptr);
    }

    E2e::Installation site_;
};

TEST_F(RestoreEndToEndTest, AQuarantinedFileComesBackAndIsRemembered) {
    const std::string content = E2e::PseudoRandomBytes(700000, 9);
    const std::string file = site_.SamplesPath() + "/sample.bin";
    E2e::WriteFile(file, content);
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    ASSERT_EQ(setxattr(file.c_str(), "user.note", "kept", 4, 0), 0);
    QuarantineCtl::QuarantineBatch batch(site_.Backend(), "Threat", "e2e");
    batch.Post({file});
    batch.Launch();
    const std::string archiveID = batch.Wait(nullptr).at(0).archiveID.value_or("");
    ASSERT_FALSE(E2e::Exists(file));
    const Quarantine::Core::ArchiveInfo meta = Quarantine::Core::ReadArchiveInfo(site_.ArchivePath(archiveID));

    std::vector<unsigned> percents;
    const Quarantine::StatusResult restored = Restore(archiveID, std::nullopt, &percents);
    ASSERT_EQ(restored.status, StatusCode::Success) << restored.error.ToCompactString();
    EXPECT_TRUE(E2e::SameContent(E2e::ReadFile(file), content));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    char note[8] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept");
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    // The archive is gone, the history says restored, the cleanset remembers the file.
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
    EXPECT_EQ(site_.Query("SELECT state FROM archives_history WHERE archive_id='" + archiveID + "';"),
              (Rows{{"2"}}));
    EXPECT_TRUE(site_.Query("SELECT * FROM archives;").empty());
    EXPECT_EQ(site_.Query("SELECT name, state, status FROM activities WHERE name='RESTORE';"),
              (Rows{{"RESTORE", "3", "0"}}));
    EXPECT_EQ(site_.Query("SELECT path, md5, ttl FROM cleanset;"), (Rows{{file, meta.md5, "600"}}));
    const Quarantine::CleansetStatusRequest asked{file, meta.md5, meta.sha1, meta.sha256};
    EXPECT_EQ(site_.Backend().IsFileRestoredFromQuarantine(asked), 1);

    // The cleanset is read again at the next start.
    site_.Start();
    EXPECT_EQ(site_.Backend().IsFileRestoredFromQuarantine(asked), 1);
}

TEST_F(RestoreEndToEndTest, ToAnotherDirectoryTheOriginalPlaceStaysEmpty) {
    const std::string archiveID = QuarantineSample("moved.txt", "moved content");
    const std::string other = site_.Home() + "/restored";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(Restore(archiveID, other).status, StatusCode::Success);
    EXPECT_EQ(E2e::ReadFile(other + "/moved.txt"), "moved content");
    EXPECT_FALSE(E2e::Exists(site_.SamplesPath() + "/moved.txt"));
}

TEST_F(RestoreEndToEndTest, RefusalsChangeNothing) {
    const std::string archiveID = QuarantineSample("kept.txt", "kept");
    E2e::WriteFile(site_.SamplesPath() + "/kept.txt", "new file");
    const std::string unknown = "6f1c0f57-2d55-4c59-9d0e-2b0c6f0d6f11";
    struct Case {
        const char* name;
        std::string archiveID;
        std::optional<std::string> location;
        StatusCode status;
        std::string message;
    };
    const Case cases[] = {
        {"destination exists", archiveID, std::nullopt, StatusCode::ErrorFileAlreadyExist,
         "Destination file already exists: '" + site_.SamplesPath() + "/kept.txt'"},
        {"unknown ID", unknown, std::nullopt, StatusCode::ErrorArchiveUnknown,
         "Got unknown archive ID: '" + unknown + "'"},
        {"not a full path", archiveID, std::string("restored"), StatusCode::ErrorBadPath,
         "Not a full path: 'restored'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const Quarantine::StatusResult result = Restore(test.archiveID, test.location);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.error.ToCompactString(), test.message);
    }
    EXPECT_EQ(E2e::ReadFile(site_.SamplesPath() + "/kept.txt"), "new file");
    EXPECT_EQ(E2e::FilesIn(site_.DataPath()), std::vector<std::string>{archiveID + ".zip"});
    EXPECT_EQ(site_.Query("SELECT count(*) FROM activities WHERE name='RESTORE';"), (Rows{{"0"}}));
    EXPECT_EQ(site_.Query("SELECT count(*) FROM audit WHERE request_typeid='RESTORE';"), (Rows{{"3"}}));

    // Deleted, it cannot be restored any more.
    ASSERT_EQ(Delete(archiveID).status, StatusCode::Success);
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
    const Quarantine::StatusResult gone = Restore(archiveID, site_.Home());
    EXPECT_EQ(gone.status, StatusCode::ErrorNoArchive);
    EXPECT_EQ(gone.error.ToCompactString(), "Archive with ID '" + archiveID + "' has already been deleted");
}

}  // namespace
