/*
 * Runs restore tasks straight from their factory on a task engine, without posting them through a
 * backend. The fixture wires the factory to the real database for looking up and closing archive
 * states, while the step that adds a cleanset entry goes to a callback each test can replace. A
 * test quarantines a file, runs the task with a stored request text and checks the file, the
 * archive and the history. The request forms the factory writes are compared literally.
 */
#include "restore_from_quarantine/restore_from_quarantine.h"

#include <gtest/gtest.h>

#include <string>

#include "perform_quarantine_test_support.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"

namespace Quarantine::PerformTesting {
namespace {

// A restore factory over the database, with an add-cleanset callback the test decides.
class RestoreTaskTest : public DatabaseFixture {
protected:
    // The factory's lambda reads this member at the moment of the call, so a test may assign it
    // after the fixture is built.
    std::function<void(const CleansetStorageEntry&)> addCleanset = [](const CleansetStorageEntry&) {};
    RestoreFromQuarantineTaskFactory factory_{
        archives_, host_.FileSystem(), host_.Decorator(),
        [this](const std::string& id) { return database_.QueryArchiveStateFromHistory(id); },
        [this](const std::string& id) { database_.DeleteArchiveInfoFromDatabase(id, ArchiveState::Restored); },
        [this](const CleansetStorageEntry& entry) { addCleanset(entry); }};

    // Takes the request text as it would be stored, without validating it, so a test can feed in
    // malformed text. It returns after the task has ended; calling Wait again on the result gives
    // the status.
    std::shared_ptr<RecordingCompletion> Run(const std::string& archiveID, const std::string& requestText) {
        auto completion = std::make_shared<RecordingCompletion>();
        engine_.Post(factory_.CreateTask(Common::NewUuidAsStringLower(), archiveID, requestText), completion);
        completion->Wait();
        return completion;
    }
    std::string Zip(const std::string& archiveID) const { return archives_ + "/" + archiveID + ".zip"; }
};

// The file is already back when the cleanset callback throws, so the failure is only logged as
// level 2 and the task still succeeds. The archive must be gone and recorded as restored.
TEST_F(RestoreTaskTest, ArchiveGoesEvenWhenTheCleansetRefusesTheEntry) {
    const std::string archiveID = QuarantineNewFile("sample.bin");
    addCleanset = [](const CleansetStorageEntry&) { throw COMMON_LOGIC_ERROR("cleanset is broken"); };
    const TaskRequestValidation validation = factory_.ValidateRequest(RestoreRequest{archiveID, std::nullopt});
    ASSERT_EQ(validation.status, StatusCode::Success) << validation.error.ToCompactString();
    const auto completion = Run(archiveID, validation.request);
    EXPECT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    EXPECT_EQ(ReadFile(files_ + "/sample.bin"), "content of sample.bin");
    EXPECT_FALSE(Exists(Zip(archiveID)));
    EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), ArchiveState::Restored);
    EXPECT_TRUE(engine_.HasTaskLog(2, "Can't add cleanset entry: cleanset is broken"));
}

TEST_F(RestoreTaskTest, CleansetEntryNamesTheRestoredFileWithTheArchivesHashes) {
    const std::string archiveID = QuarantineNewFile("sample.bin");
    // The hashes are read before the restore, because a successful restore removes the archive.
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(Zip(archiveID));
    CleansetStorageEntry added;
    addCleanset = [&added](const CleansetStorageEntry& entry) { added = entry; };
    // The entry's time can't be known exactly, so it is bounded by clock readings from before and
    // after the run.
    const int64_t before = Common::TimeNowUtc().seconds;
    mkdir((dir_ / "out").c_str(), 0755);
    ASSERT_EQ(Run(archiveID, "{\"location\":\"" + dir_ / "out" + "\"}")->Wait(), StatusCode::Success);
    EXPECT_EQ(added.path, dir_ / "out/sample.bin");
    EXPECT_EQ(added.md5, info.md5);
    EXPECT_EQ(added.sha1, info.sha1);
    EXPECT_EQ(added.sha256, info.sha256);
    EXPECT_EQ(added.ttl, 600);
    EXPECT_GE(added.timestamp, before);
    EXPECT_LE(added.timestamp, Common::TimeNowUtc().seconds);
}

TEST_F(RestoreTaskTest, StoredRequestThatIsNotItsFormFailsInternally) {
    const std::string archiveID = QuarantineNewFile("sample.bin");
    // These fail at different depths: the empty text is no JSON, "[]" is no object, and the last
    // has a number where a path belongs. A failed run leaves the archive, so one archive serves
    // the three.
    for (const char* text : {"", "[]", "{\"location\":5}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Run(archiveID, text)->Wait(), StatusCode::ErrorInternal);
    }
    EXPECT_TRUE(Exists(Zip(archiveID)));
}

// SerializeRequest writes the form with both IDs, ValidateRequest the shorter one holding just the
// location. In both, a missing location is written as null and not left out.
TEST_F(RestoreTaskTest, StoredAndAuditForms) {
    EXPECT_EQ(factory_.SerializeRequest("t1", RestoreRequest{"a1", std::nullopt}),
              "{\"archive_id\":\"a1\",\"location\":null,\"task_id\":\"t1\"}");
    EXPECT_EQ(factory_.SerializeRequest("t1", RestoreRequest{"a1", std::string("/srv/out")}),
              "{\"archive_id\":\"a1\",\"location\":\"/srv/out\",\"task_id\":\"t1\"}");
    const std::string archiveID = QuarantineNewFile("sample.bin");
    EXPECT_EQ(factory_.ValidateRequest(RestoreRequest{archiveID, files_}).request,
              "{\"location\":\"" + files_ + "\"}");
    EXPECT_EQ(factory_.ValidateRequest(RestoreRequest{archiveID, std::nullopt}).request, "{\"location\":null}");
}

}  // namespace
}  // namespace Quarantine::PerformTesting
