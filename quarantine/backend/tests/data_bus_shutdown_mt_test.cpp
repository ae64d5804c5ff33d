/*
 * Checks how a running quarantine ends when the backend goes down, once through SignalShutdown and
 * Shutdown and once through destruction alone. Both tests hold the task's thread inside its
 * progress callback with two events: reached tells the test that the task is running, release lets
 * it go on. The shutdown has to be signalled between the two. The outcome is then read from the
 * completion object and from the activity row.
 */
#include <memory>
#include <string>
#include <thread>

#include "common/event_condvar.h"
#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

constexpr size_t kSampleSize = 1024 * 1024;

class DataBusShutdownTest : public DataBusTest {};

TEST_F(DataBusShutdownTest, RunningTasksAreCancelledAndScheduledOnesNeverStart) {
    Start();
    ApplyPolicy(3600);
    // An archive whose retention deletion is due in a day.
    const std::string archive = Common::NewUuidAsStringLower();
    const std::string timestamp = std::to_string(Common::TimeNowUtc().seconds);
    Database().Execute("INSERT INTO archives VALUES(" + Quoted(archive) +
                       ",'f','/l','t','m','s1','s2','i','p'," + timestamp + ",86400,600,0);");
    // Called after the insert, so the new row is there to be scheduled.
    Backend().ScheduleDeferredTasks();

    const std::string file = NewFile("sample", kSampleSize);
    const std::string id = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(file)).status, StatusCode::Success);
    // The task waits inside its first progress report until the shutdown was
    // signalled.
    Common::Event reached(true, false);
    Common::Event release(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    completion->onProgress = [&](uint64_t, uint64_t) {
        reached.Set();
        release.Wait();
    };
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(reached.WaitWithTimeout(kPatienceMilliseconds));

    // Signalled while the task is still held, so it finds the shutdown on waking; released first,
    // it could finish with Success. The release in turn precedes Shutdown because a held task
    // cannot end.
    Backend().SignalShutdown();
    release.Set();
    Backend().Shutdown();

    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::ErrorShutdown) << completion->ErrorText();
    EXPECT_EQ(Activity(id).substr(0, 4), "3|2|");
    EXPECT_TRUE(Exists(file));
    EXPECT_FALSE(Exists(
        config_.dataPath + "/" +
        Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(id)) + ".part"));
    // The scheduled deletion never ran: it made no activity and the archive is
    // still there.
    backend_.reset();
    // The one activity is the cancelled quarantine.
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM activities"), "1");
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM archives WHERE archive=" + Quoted(archive)), "1");
}

TEST_F(DataBusShutdownTest, DestroyingTheBackendWithoutShutdownStillRecordsTheEndOfARunningTask) {
    Start();
    ApplyPolicy(3600);
    const std::string id = Common::NewUuidAsStringLower();
    ASSERT_EQ(
        Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(NewFile("sample", kSampleSize))).status,
        StatusCode::Success);
    Common::Event reached(true, false);
    Common::Event release(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    completion->onProgress = [&](uint64_t, uint64_t) {
        reached.Set();
        release.Wait();
    };
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(reached.WaitWithTimeout(kPatienceMilliseconds));

    // Runs on a second thread so that this one stays free to release the held task.
    std::thread destroyer([this] { backend_.reset(); });
    // The engine's timeout service says goodbye once the destruction has
    // signalled the shutdown.
    const bool signalled = log_.WaitFor(
        "0 Component is being shutted down with "
        "no any pending system critical tasks");
    // Release and join come before the assertion on signalled: a failed ASSERT returns at once,
    // and destroying a joinable std::thread terminates the process.
    release.Set();
    destroyer.join();

    ASSERT_TRUE(signalled);
    // Read without waiting: the destructor has returned by now, so the completion must already
    // have been called.
    EXPECT_EQ(completion->Status(), StatusCode::ErrorShutdown) << completion->ErrorText();
    EXPECT_EQ(Activity(id).substr(0, 4), "3|2|");
}

}  // namespace
}  // namespace Quarantine::Testing
