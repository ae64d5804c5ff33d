/*
 * Runs a task that reports progress before and after a cancel, and checks that the first report
 * reaches both recorder and completion while the second ends the task. Two events fix the order of
 * the steps between the task and the test thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/event_condvar.h"
#include "execution_system_test_support.h"
#include "engine/execution_system.h"
#include "task_framework/progress_report.h"

namespace Quarantine::Testing {
namespace {

using ::testing::ElementsAre;

// The archive core reports progress through TaskProgress; a cancel request stops it there.
TEST(TaskProgressTest, ForwardsProgressUntilTheTaskIsCancelled) {
    Recorder recorder;
    auto engine = CreateExecutionSystem(recorder.Setup());
    Common::Event reported(true, false);
    Common::Event cancelled(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    auto task = std::make_unique<TestTask>("tp", [&](TaskContext& context) -> TaskResult {
        TaskProgress progress(context);
        progress.OnProgress(1, 4);
        reported.Set();
        // Holds the task until onCancel has run, so the second report is certain to come after the
        // cancel.
        cancelled.Wait();
        progress.OnProgress(2, 4);  // throws; the engine turns it into MakeCancelError()
        // Not reached, because the report above throws; otherwise the completion would show
        // Success.
        return {StatusCode::Success, {}};
    });
    task->onCancel = [&cancelled] { cancelled.Set(); };

    PostResult posted = engine->Post(ActivityRunType::Requested, std::move(task), completion);
    ASSERT_EQ(posted.status, StatusCode::Success);
    ASSERT_TRUE(reported.WaitWithTimeout(kPatienceMilliseconds));
    posted.action->Cancel();
    ASSERT_TRUE(completion->WaitDone());

    // 2/4 is missing because that call threw instead of forwarding the report.
    EXPECT_THAT(recorder.EventsStartingWith("progress"), ElementsAre("progress tp 1/4"));
    EXPECT_THAT(
        completion->Calls(),
        ElementsAre("tp progress 1/4", "tp completed - ErrorCancel Activity 'tp' has been cancelled"));
    EXPECT_STREQ(CancelError().what(), "Cancel");
}

}  // namespace
}  // namespace Quarantine::Testing
