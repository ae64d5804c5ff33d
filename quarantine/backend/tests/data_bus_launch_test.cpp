/*
 * Follows tasks from posting through launch to their end, and checks that the stored state agrees
 * with what the caller is told. Posting stores a request and an activity, and LaunchTask has to
 * accept the request before the task runs. Activity gives "state|result|text", with state 1 for
 * posted, 2 for running and 3 for completed. Completions that hold the task let a test look at the
 * running state. Later tests make the database fail during acceptance and check that request and
 * activity stay consistent and can be launched again.
 */
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "common/event_condvar.h"
#include "data_bus_test_support.h"
#include "task_framework/launch_and_wait.h"

namespace Quarantine::Testing {
namespace {

// A file of several 64 KiB blocks, so that a quarantine reports progress more
// than once.
constexpr size_t kSampleSize = 1024 * 1024;

// Its tests start with a running backend and an applied policy but no activities, which is why
// some of them can count rows in the whole table.
class DataBusLaunchTest : public DataBusTest {
protected:
    void SetUp() override {
        Start();
        ApplyPolicy(3600);
    }

    // Only posts the task; nothing runs until the returned ID is launched. The ID is part of the
    // file name, so samples of several posts do not collide. The status is checked with EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::string PostQuarantine() {
        const std::string id = Common::NewUuidAsStringLower();
        const StatusResult posted = Backend().PostTaskToPerformQuarantine(
            id, QuarantineRequest(NewFile("sample-" + id, kSampleSize)));
        EXPECT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
        return id;
    }
    // Gives "0" for a request still waiting, "1" for one taken by a launch and "2" for an aborted
    // one.
    std::string Accepted(const std::string& id) {
        return Database().Value("SELECT accepted FROM requests WHERE activity_id=" + Quoted(id));
    }
};

TEST_F(DataBusLaunchTest, AnActivityGoesFromPostedThroughRunningToCompleted) {
    const std::string id = PostQuarantine();
    EXPECT_EQ(Activity(id), "1|NULL|NULL");
    // This completion keeps the task from finishing until Release, so the running state can be
    // read below without a race.
    auto completion = std::make_shared<HeldCompletion>();

    const LaunchResult launched = Backend().LaunchTask(id, completion);

    ASSERT_EQ(launched.status, StatusCode::Success) << launched.error.ToCompactString();
    ASSERT_NE(launched.action, nullptr);
    EXPECT_EQ(launched.action->GetActivityID(), id);
    EXPECT_TRUE(log_.Has("0 Task(" + id + ") has been launched successfully"));
    ASSERT_TRUE(completion->WaitReached());
    EXPECT_EQ(Activity(id), "2|NULL|NULL");
    EXPECT_EQ(Accepted(id), "1");
    // The first report is always written.
    EXPECT_NE(Progress(id), "NULL|NULL");
    // Everything about the running state has to be checked before this point, as the task may
    // finish at once afterwards.
    completion->Release();
    ASSERT_TRUE(completion->WaitCompleted());

    EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
    EXPECT_EQ(Activity(id), "3|0|success");
    EXPECT_EQ(Progress(id), "100000|100000");
    // The caller hears of every block, however seldom the progress row is
    // written.
    EXPECT_GE(completion->Progress().size(), kSampleSize / 65536);
    // Progress is on a scale up to 100000, not in bytes: the sample has 1048576 bytes, yet the
    // last pair is 100000 of 100000. With blocks of 65536 bytes, at least 16 reports are expected
    // above.
    EXPECT_EQ(completion->Progress().back(), std::make_pair(uint64_t{100000}, uint64_t{100000}));
    const std::string archiveID = Database().Value("SELECT archive_id FROM activities");
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM archives WHERE archive=" + Quoted(archiveID)), "1");
}

// The archive directory went missing with its parents: the quarantine makes them again, for
// the service's user only.
TEST_F(DataBusLaunchTest, AMissingArchiveDirectoryIsMadeWithItsParents) {
    // The path has to change before the second Start, which runs the backend with the new
    // configuration in place of the one from SetUp.
    config_.dataPath = dir_ / "var/lib/quarantine/data";
    Start();
    ApplyPolicy(3600);
    const std::string archive = Quarantine(NewFile("sample"));
    EXPECT_TRUE(Exists(config_.dataPath + "/" + archive + ".zip"));
    // All four levels are checked, since a parent left with wider rights would not show in the
    // last directory.
    for (const char* directory : {"var", "var/lib", "var/lib/quarantine", "var/lib/quarantine/data"}) {
        SCOPED_TRACE(directory);
        struct stat status {};
        ASSERT_EQ(::stat((dir_ / directory).c_str(), &status), 0);
        // The mask leaves the permission bits and drops the file type, which st_mode also holds.
        EXPECT_EQ(status.st_mode & 0777, 0700u);
    }
}

TEST_F(DataBusLaunchTest, LaunchingAnUnknownIDFindsNothingAndRecordsNothing) {
    const std::string id = Common::NewUuidAsStringLower();
    // The comparison below covers the whole log, so what SetUp logged has to go first.
    log_.Clear();

    const LaunchResult launched = Backend().LaunchTask(id, nullptr);

    EXPECT_EQ(launched.status, StatusCode::ErrorTaskNotFound);
    EXPECT_EQ(launched.error.ToCompactString(), "Task(" + id + ") request not found");
    EXPECT_EQ(launched.action, nullptr);
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"0 Processing task(" + id + ") launch request"});
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM activities"), "0");
}

// Acceptance is final: the request stays in state 1 after its task has completed, so the same ID
// cannot run twice, and the refusal must not overwrite the stored result.
TEST_F(DataBusLaunchTest, ASecondLaunchIsRefusedAndTheFirstTaskKeepsItsResult) {
    const std::string id = PostQuarantine();
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitCompleted());

    const LaunchResult second = Backend().LaunchTask(id, nullptr);

    EXPECT_EQ(second.status, StatusCode::ErrorTaskNotFound);
    EXPECT_EQ(second.error.ToCompactString(),
              "Task(" + id + ") request found, but cannot be accepted in state 1");
    EXPECT_EQ(Activity(id), "3|0|success");
}

TEST_F(DataBusLaunchTest, AnAbortedRequestCannotBeLaunched) {
    const std::string id = PostQuarantine();

    const StatusResult aborted = Backend().AbortPostedTask(id, "user changed the mind");

    // An abort that worked returns ErrorExternalAbort, the same result the activity is completed
    // with, and not Success. ErrorTaskNotFound is the answer when there was nothing to abort.
    EXPECT_EQ(aborted.status, StatusCode::ErrorExternalAbort);
    EXPECT_EQ(aborted.error.ToCompactString(), "user changed the mind");
    EXPECT_TRUE(log_.Has("1 Task(" + id + ") terminated: user changed the mind"));
    EXPECT_EQ(Activity(id), "3|16|ErrorExternalAbort: user changed the mind");
    EXPECT_EQ(Accepted(id), "2");

    // The refusal comes from the request's state 2, and the activity must keep the text of the
    // abort rather than that of the refused launch.
    const LaunchResult launched = Backend().LaunchTask(id, nullptr);

    EXPECT_EQ(launched.status, StatusCode::ErrorTaskNotFound);
    EXPECT_EQ(launched.error.ToCompactString(),
              "Task(" + id + ") request found, but cannot be accepted in state 2(aborted)");
    EXPECT_TRUE(log_.Has("1 Task(" + id + ") launch request has been rejected, task is already aborted"));
    EXPECT_EQ(Activity(id), "3|16|ErrorExternalAbort: user changed the mind");
}

// AbortPostedTask works on requests still waiting. Once a launch has taken the request, the call
// finds nothing, hands the caller's reason back as the error text and leaves the task running.
TEST_F(DataBusLaunchTest, ARunningTaskCannotBeAbortedAsAPostedOne) {
    const std::string id = PostQuarantine();
    auto completion = std::make_shared<HeldCompletion>();
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitReached());

    const StatusResult aborted = Backend().AbortPostedTask(id, "too late");

    EXPECT_EQ(aborted.status, StatusCode::ErrorTaskNotFound);
    EXPECT_EQ(aborted.error.ToCompactString(), "too late");
    EXPECT_TRUE(log_.Has("1 Task(" + id + ") to terminate not found"));
    EXPECT_EQ(Activity(id), "2|NULL|NULL");
    EXPECT_EQ(Accepted(id), "1");
    // The task is still held here; without the release the wait below would not see it complete.
    completion->Release();
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(Activity(id), "3|0|success");
}

TEST_F(DataBusLaunchTest, AbortingAnUnknownIDFindsNothing) {
    const std::string id = Common::NewUuidAsStringLower();

    const StatusResult aborted = Backend().AbortPostedTask(id, "reason");

    EXPECT_EQ(aborted.status, StatusCode::ErrorTaskNotFound);
    EXPECT_EQ(aborted.error.ToCompactString(), "reason");
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM activities"), "0");
}

// The refusal comes after the request has been accepted, so it cannot simply be left as posted.
// The activity is closed with the shutdown error instead of staying open without a task.
TEST_F(DataBusLaunchTest, ALaunchDuringShutdownCompletesTheActivityWithTheRefusal) {
    const std::string id = PostQuarantine();
    Backend().SignalShutdown();

    const LaunchResult launched = Backend().LaunchTask(id, nullptr);

    EXPECT_EQ(launched.status, StatusCode::ErrorShutdown);
    // State 3 with result 2: completed, although the task's work was not done.
    EXPECT_EQ(Activity(id), "3|2|ErrorShutdown: The system is shutting down");
    EXPECT_TRUE(log_.Has("2 Task(" + id + ") has been terminated internally: The system is shutting down"));
    // The request was taken: it stays accepted.
    EXPECT_EQ(Accepted(id), "1");
}

}  // namespace
}  // namespace Quarantine::Testing

namespace Quarantine::Testing {
namespace {

using ::testing::HasSubstr;

// The database refuses to record the acceptance of a request, as a full disk would.
constexpr char REFUSE_ACCEPTANCE_SQL[] =
    "CREATE TRIGGER refuse_acceptance BEFORE UPDATE OF accepted ON requests WHEN NEW.accepted=1 "
    "BEGIN SELECT RAISE(ABORT, 'no room for the acceptance'); END;";

TEST_F(DataBusLaunchTest, ALaunchWhoseAcceptanceFailedLeavesRequestAndActivityPosted) {
    const std::string id = PostQuarantine();
    // The trigger fires only when accepted is set to 1, so posting and aborting still work while
    // it exists.
    Database().Execute(REFUSE_ACCEPTANCE_SQL);

    EXPECT_NE(Backend().LaunchTask(id, std::make_shared<RecordingCompletion>()).status, StatusCode::Success);

    // Neither row may have moved: an activity marked as running beside a request that was not
    // accepted would have no task to finish it. Because both are unchanged, the same ID can be
    // launched once the trigger is gone.
    EXPECT_EQ(Activity(id), "1|NULL|NULL");
    EXPECT_EQ(Accepted(id), "0");
    Database().Execute("DROP TRIGGER refuse_acceptance");
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
}

// The kernel refuses every write of this process past `bytes` for the object's life: the
// database's next write fails with EFBIG, which SQLite reports as a disk I/O error.
class FileSizeLimit {
public:
    // The signal has to be ignored before the limit is lowered, because by default SIGXFSZ ends
    // the process instead of letting the write fail.
    explicit FileSizeLimit(rlim_t bytes) {
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous_), 0);
        // Only the soft limit is lowered. The hard limit stays, because a process without
        // privileges could not raise it again in the destructor.
        const rlimit limited{bytes, previous_.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    // Undone in reverse: the limit is lifted while the signal is still ignored, so a write by
    // another thread in between cannot end the process.
    ~FileSizeLimit() {
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &previous_), 0);
        std::signal(SIGXFSZ, previousSignal_);
    }
    // A copy would run the destructor a second time and could lift the limit while the first
    // object still needs it.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    // Limit and signal handling belong to the whole process, so the previous values are kept here
    // to be put back.
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

TEST_F(DataBusLaunchTest, ALaunchThatFailsOnADiskErrorSaysSoAndCanBeLaunchedAgain) {
    const std::string id = PostQuarantine();
    // Declared outside the block so that the result outlives the limit, which has to be gone
    // before the launch is tried again.
    LaunchResult failed;
    {
        const FileSizeLimit noWrites(0);
        failed = Backend().LaunchTask(id, std::make_shared<RecordingCompletion>());
    }

    EXPECT_EQ(failed.status, StatusCode::ErrorInternal);
    // The cause reported by SQLite has to reach the caller, and the same text appears in the log
    // line checked below.
    EXPECT_THAT(failed.error.ToCompactString(), HasSubstr("disk I/O error"));
    EXPECT_EQ(failed.action, nullptr);
    EXPECT_TRUE(log_.Has("2 Task(" + id + ") can't be accepted: " + failed.error.ToCompactString()));
    EXPECT_EQ(Activity(id), "1|NULL|NULL");
    EXPECT_EQ(Accepted(id), "0");
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
}

// LaunchAndWait does not leave a refused request behind as posted: it aborts it, with its last
// argument as the reason. The trigger does not stop this, as an abort sets accepted to 2, not 1.
TEST_F(DataBusLaunchTest, ALaunchOnTheCallersBehalfThatIsRefusedAbortsTheRequest) {
    const std::string id = PostQuarantine();
    Database().Execute(REFUSE_ACCEPTANCE_SQL);

    const StatusResult result = LaunchAndWait(Backend(), id, "could not be launched");

    EXPECT_NE(result.status, StatusCode::Success);
    EXPECT_EQ(Activity(id), "3|16|ErrorExternalAbort: could not be launched");
    EXPECT_EQ(Accepted(id), "2");
    Database().Execute("DROP TRIGGER refuse_acceptance");
    // With the trigger gone, a refusal can come only from the abort, which shows that it was
    // really stored.
    EXPECT_EQ(Backend().LaunchTask(id, std::make_shared<RecordingCompletion>()).status,
              StatusCode::ErrorTaskNotFound);
}

// The call returns once the task has ended, so the activity can be checked without a completion.
// The text is meant for a refused launch and must not show up in the result.
TEST_F(DataBusLaunchTest, ALaunchOnTheCallersBehalfWaitsForTheTasksOutcome) {
    const std::string id = PostQuarantine();
    const StatusResult result = LaunchAndWait(Backend(), id, "unused");
    EXPECT_EQ(result.status, StatusCode::Success) << result.error.ToCompactString();
    EXPECT_EQ(Activity(id), "3|0|success");
}

}  // namespace
}  // namespace Quarantine::Testing
