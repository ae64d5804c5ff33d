/*
 * Runs the tasks that delete an archive from quarantine and checks what each one leaves behind. A
 * test usually quarantines a new file, spoils or removes something, and then lets Delete() post
 * the factory's task to the fixture's engine and wait for its end. After that it looks at four
 * places: the ZIP file, the registration, the state kept in the history, and the calls made to the
 * listener. The factory reaches the database through the three callbacks given to it in the
 * fixture, so those callbacks decide which state a deletion records.
 */
#include "delete_from_quarantine/delete_from_quarantine.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "archive_rewrite_support.h"
#include "perform_quarantine_test_support.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine::PerformTesting {
namespace {

// The component's side of scheduled deletions, one line per call.
class RecordingListener : public DataBusListenerInterface {
public:
    void OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive, StatusCode,
                                                  const Common::Error&) override {
        Add("restored " + archive.archive);
    }
    void OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request, StatusCode status,
                                                const Common::Error&) override {
        Add("failed " + request.archiveID + " " + ConvertStatusCodeToText(status));
    }
    void OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) override {
        Add("deleted " + archive.archive + " " + archive.file);
    }
    std::vector<std::string> Calls() {
        // The copy is made under the lock because a task's thread may be adding a line while the
        // test's thread reads; handing out a reference would let the lock go too early.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class DeleteFromQuarantineTest : public DatabaseFixture {
protected:
    // Declared before factory_, whose initialiser passes it on. Members are constructed in this
    // order and destroyed in reverse, so the listener exists before the factory and outlives it.
    RecordingListener listener_;
    // The backend's callbacks over the database (without an engine schedule to clean).
    DeleteFromQuarantineTaskFactory factory_{
        archives_, listener_,
        [this](const std::string& id) { return database_.QueryArchiveStateFromHistory(id); },
        [this](const std::string& id, bool bySchedule) {
            // The flag picks the state that stays in the history: true gives DeletedByRetention,
            // false gives Deleted. Swapping them would make a deletion on request look like an
            // expired retention.
            database_.DeleteArchiveInfoFromDatabase(
                id, bySchedule ? ArchiveState::DeletedByRetention : ArchiveState::Deleted);
        },
        [this](const std::string& id) {
            // Stays empty unless ReportArchiveInfo calls the lambda. The lambda writes to this
            // local by reference, so the call has to happen before ReportArchiveInfo returns.
            std::optional<Core::ArchiveInfo> record;
            database_.ReportArchiveInfo(id, [&record](const Core::ArchiveInfo& info) { record = info; });
            return record;
        }};

    // Posts one deletion under a fresh task ID and blocks until it has ended, so that callers can
    // check its effects at once. Calling Wait() again on the returned completion just yields the
    // status.
    std::shared_ptr<RecordingCompletion> Delete(const std::string& archiveID, bool bySchedule) {
        auto completion = std::make_shared<RecordingCompletion>();
        engine_.Post(factory_.CreateTask(bySchedule, Common::NewUuidAsStringLower(), archiveID), completion);
        completion->Wait();
        return completion;
    }
    std::string Zip(const std::string& archiveID) const { return archives_ + "/" + archiveID + ".zip"; }
};

TEST_F(DeleteFromQuarantineTest, OnRequestAndByScheduleRecordTheirKindOfDeletion) {
    struct Case {
        bool bySchedule;
        ArchiveState recorded;
    };
    // The deletion on request goes first and the scheduled one second, so the single listener line
    // checked after the loop has to come from the second round.
    for (const Case test :
         {Case{false, ArchiveState::Deleted}, Case{true, ArchiveState::DeletedByRetention}}) {
        SCOPED_TRACE(test.bySchedule);
        const std::string archiveID = QuarantineNewFile("sample.bin");
        ASSERT_EQ(factory_.ValidateRequest(DeleteRequest{archiveID}).status, StatusCode::Success);
        const auto completion = Delete(archiveID, test.bySchedule);
        EXPECT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
        EXPECT_FALSE(Exists(Zip(archiveID)));
        EXPECT_FALSE(IsRegistered(archiveID));
        EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), test.recorded);
    }
    // Only the scheduled deletion tells the component.
    EXPECT_EQ(listener_.Calls().size(), 1u);
    EXPECT_EQ(listener_.Calls().front(), "deleted " + archiveID_ + " sample.bin");
}

TEST_F(DeleteFromQuarantineTest, ArchiveThatIsGoneAlreadyIsALoggedNoOp) {
    struct Case {
        ArchiveState state;
        const char* log;
    };
    const Case cases[] = {
        {ArchiveState::Restored, "Archive has already been restored"},
        {ArchiveState::Deleted, "Archive has already been deleted"},
        {ArchiveState::DeletedByRetention, "Archive has already been deleted by retention schedule"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.log);
        const std::string archiveID = QuarantineNewFile("sample.bin");
        // Writes the final state straight to the database, past the factory, so the history
        // already says the archive is gone when the first deletion is posted.
        database_.DeleteArchiveInfoFromDatabase(archiveID, test.state);
        // Accepted at posting even without the file.
        ASSERT_EQ(unlink(Zip(archiveID).c_str()), 0);
        ASSERT_EQ(factory_.ValidateRequest(DeleteRequest{archiveID}).status, StatusCode::Success);
        for (const bool bySchedule : {false, true}) {
            EXPECT_EQ(Delete(archiveID, bySchedule)->Wait(), StatusCode::Success);
        }
        EXPECT_TRUE(engine_.HasTaskLog(1, test.log));
        // The state must survive both deletions: a Restored archive stays Restored and is not
        // turned into Deleted or DeletedByRetention by the two tasks.
        EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), test.state);
    }
    EXPECT_TRUE(listener_.Calls().empty());
}

TEST_F(DeleteFromQuarantineTest, ScheduledDeletionOfAVanishedArchiveFileFailsButForgetsIt) {
    const std::string archiveID = QuarantineNewFile("sample.bin");
    // Only the file goes. The record stays, so this differs from the archives that are gone
    // already: the history gives no reason for a no-op and the task has to report the loss.
    ASSERT_EQ(unlink(Zip(archiveID).c_str()), 0);
    const auto completion = Delete(archiveID, true);
    EXPECT_EQ(completion->Wait(), StatusCode::ErrorNoArchive);
    EXPECT_EQ(completion->ErrorText(), "Archive '" + archiveID + ".zip' with quarantined sample not found");
    // The failure does not keep the record: the state still moves on to DeletedByRetention and the
    // registration ends, so the archive does not stay behind as one that can never be deleted.
    EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID), ArchiveState::DeletedByRetention);
    EXPECT_FALSE(IsRegistered(archiveID));
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"failed " + archiveID + " ErrorNoArchive"});
}

TEST_F(DeleteFromQuarantineTest, UnknownArchiveIsRefused) {
    const std::string archiveID = Common::NewUuidAsStringLower();
    const std::string message = "Got unknown archive ID: '" + archiveID + "'";
    const TaskResult validation = factory_.ValidateRequest(DeleteRequest{archiveID});
    EXPECT_EQ(validation.status, StatusCode::ErrorArchiveUnknown);
    EXPECT_EQ(validation.error.ToCompactString(), message);
    for (const bool bySchedule : {false, true}) {
        const auto completion = Delete(archiveID, bySchedule);
        EXPECT_EQ(completion->Wait(), StatusCode::ErrorArchiveUnknown);
        EXPECT_EQ(completion->ErrorText(), message);
    }
    // Two deletions failed but there is one line, because a failure on request reaches its caller
    // through the completion and is not told to the listener.
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"failed " + archiveID + " ErrorArchiveUnknown"});

    // A file without any record is known enough to be deleted.
    WriteFile(Zip(archiveID), "");
    // The file is empty and still passes, so validation goes by the file being there and not by
    // its content.
    EXPECT_EQ(factory_.ValidateRequest(DeleteRequest{archiveID}).status, StatusCode::Success);
}

TEST_F(DeleteFromQuarantineTest, DamagedArchiveIsDeletedAsItsRecordSays) {
    struct Case {
        const char* name;
        std::function<void(const std::string& zip)> damage;
    };
    const Case cases[] = {
        {"meta that is not JSON",
         [](const std::string& zip) {
             // The callback ignores the old meta and returns text that cannot be parsed, so the
             // name of the quarantined file can no longer come from the archive.
             Testing::RewriteArchiveMeta(zip, [](const std::string&) { return std::string("{not json"); });
         }},
        {"not a ZIP file", [](const std::string& zip) { WriteFile(zip, "garbage"); }},
    };
    // Counts the scheduled rounds over both kinds of damage. The listener is shared by all rounds,
    // so it must hold one line after the first kind and two after the second.
    size_t scheduled = 0;
    for (const Case& test : cases) {
        for (const bool bySchedule : {false, true}) {
            SCOPED_TRACE(std::string(test.name) + (bySchedule ? ", by schedule" : ", on request"));
            const std::string archiveID = QuarantineNewFile("damaged.bin");
            test.damage(Zip(archiveID));
            // Proves that the damage works: if the archive could still be read, the rest of the
            // round would pass without testing anything.
            ASSERT_THROW(Core::ReadArchiveInfo(Zip(archiveID)), Common::Error);
            const auto completion = Delete(archiveID, bySchedule);
            EXPECT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
            EXPECT_FALSE(Exists(Zip(archiveID)));
            EXPECT_FALSE(IsRegistered(archiveID));
            EXPECT_EQ(database_.QueryArchiveStateFromHistory(archiveID),
                      bySchedule ? ArchiveState::DeletedByRetention : ArchiveState::Deleted);
            if (bySchedule) {
                ++scheduled;
                ASSERT_EQ(listener_.Calls().size(), scheduled);
                // The name "damaged.bin" has to come from the database record, as the archive's
                // own meta is unreadable at this point.
                EXPECT_EQ(listener_.Calls().back(), "deleted " + archiveID + " damaged.bin");
            }
        }
    }
}

TEST_F(DeleteFromQuarantineTest, AuditForm) {
    // The comparison is on the exact text, so the order of the keys counts too: archive_id comes
    // before task_id although the task ID is the first argument.
    EXPECT_EQ(factory_.SerializeRequest("t1", DeleteRequest{"a1"}),
              "{\"archive_id\":\"a1\",\"task_id\":\"t1\"}");
}

}  // namespace
}  // namespace Quarantine::PerformTesting
