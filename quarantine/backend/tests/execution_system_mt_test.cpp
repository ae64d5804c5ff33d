/*
 * Tests the task engine through its public calls: tasks are posted, scheduled, deferred or run as
 * children, and the outcome is read from three records, the backend callbacks and log kept by the
 * recorder, the calls on the poster's completion, and a probe that outlives the task. A task goes
 * from its posting to a thread of its own, is reported running, does its work, is reported
 * completed to the backend and then to the completion. Events hold tasks at chosen points so that
 * the order under test is forced and not left to timing. Many tests call Shutdown before
 * comparing, because it waits for the task threads and so settles the records.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/event_condvar.h"
#include "common/os_time.h"
#include "common/thread.h"
#include "execution_system_test_support.h"
#include "engine/execution_system.h"

namespace Quarantine::Testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ExecutionSystemTest : public ::testing::Test {
protected:
    void SetUp() override { engine_ = CreateExecutionSystem(recorder_.Setup()); }

    // The task is moved away, so a test that wants to look at it afterwards keeps a probe or a raw
    // pointer. The defaults suit tests that care only about the backend's record.
    PostResult Post(std::unique_ptr<Task> task, ActivityRunType runType = ActivityRunType::Internal,
                    std::shared_ptr<AsyncCompletion> completion = nullptr) {
        return engine_->Post(runType, std::move(task), std::move(completion));
    }
    // Posts a task that blocks until `release` is set (or the task is cancelled, when
    // cancelReleases), then returns MakeCancelError when it was cancelled.
    PostResult PostBlocked(const std::string& id, Common::Event& release, bool cancelReleases,
                           std::shared_ptr<AsyncCompletion> completion = nullptr,
                           std::shared_ptr<TaskProbe> probe = std::make_shared<TaskProbe>()) {
        // The body holds a reference to the event, so the event has to outlive the task. Which
        // result comes back depends on whether the task was cancelled by the time it wakes, not on
        // who set the event.
        auto task = std::make_unique<TestTask>(
            id,
            [&release](TaskContext& context) -> TaskResult {
                release.Wait();
                return context.IsCanceled() ? context.MakeCancelError() : TaskResult{StatusCode::Success, {}};
            },
            std::nullopt, probe);
        // Without this hook a cancel marks the task but leaves it blocked until the test sets the
        // event itself.
        if (cancelReleases) {
            task->onCancel = [&release] { release.Set(); };
        }
        return Post(std::move(task), ActivityRunType::Internal, std::move(completion));
    }

    // Destruction runs backwards: the engine goes first, while the recorder its threads report to
    // still exists, and the guard, built first, goes last and so spans the engine's teardown.
    HangGuard hangGuard_;
    Recorder recorder_;
    std::unique_ptr<ExecutionSystem> engine_;
};

// ---- Posting and the activity's life ------------------------------------------------------

TEST_F(ExecutionSystemTest, InternalTaskReportsItsLifeInOrder) {
    auto completion = std::make_shared<RecordingCompletion>();
    // The caller hears of the end only once the backend has recorded it.
    completion->onCompleted = [this](const std::string& id) {
        // This runs inside the completion call. If the caller were told first, the count here
        // would still be 0.
        EXPECT_EQ(recorder_.EventsStartingWith("completed " + id).size(), 1u);
    };
    auto task = std::make_unique<TestTask>(
        "t1",
        [](TaskContext& context) -> TaskResult {
            context.ReportProgress(5, 10);
            context.OnProcessTerminated(TerminatedProcessInfo{42, 7, "/bin/x"});
            context.Log(1, "hello");
            return {StatusCode::Success, {}};
        },
        "a1");
    // Taken before the task is moved into Post; the hook below uses it while the engine still
    // holds the task.
    TestTask* raw = task.get();
    raw->name = "DELETE";
    // The archive ID reported at the end is the one the task had when it started.
    recorder_.onRunning = [raw](const std::string&) { raw->SetArchiveID(std::string("changed")); };

    PostResult posted = Post(std::move(task), ActivityRunType::Internal, completion);
    ASSERT_EQ(posted.status, StatusCode::Success);
    ASSERT_TRUE(posted.action);
    EXPECT_EQ(posted.action->GetActivityID(), "t1");
    ASSERT_TRUE(completion->WaitDone());
    // The completion is called before the thread has finished, so the engine is shut down to have
    // the last log lines in place before they are checked.
    engine_->Shutdown();

    // The archive ID is still a1 although the running hook changed it. Progress reaches both the
    // backend and the completion, while the terminated process shows up on the completion's side
    // alone.
    EXPECT_THAT(recorder_.Events(), ElementsAre("emplace t1 Internal DELETE a1", "running t1",
                                                "progress t1 5/10", "completed t1 Success success"));
    EXPECT_THAT(completion->Calls(), ElementsAre("t1 progress 5/10", "t1 terminated 42 /bin/x",
                                                 "t1 completed a1 Success success"));
    EXPECT_TRUE(recorder_.HasLog("1 Task(t1/DELETE): hello"));
    EXPECT_TRUE(recorder_.HasLog("0 Task(t1/DELETE): started"));
    EXPECT_TRUE(recorder_.HasLog("0 Task(t1/DELETE): completed successfully"));
    // The thread took over before Post returned.
    const long accepting = recorder_.LogIndex("0 Accepting execution for activity: t1");
    const long accepted = recorder_.LogIndex("0 Accepted execution for activity: t1");
    // Checked first, because the comparison that follows means something only if the earlier line
    // was found.
    ASSERT_GE(accepting, 0);
    EXPECT_GT(accepted, accepting);
}

TEST_F(ExecutionSystemTest, RequestedTaskLeavesTheActivityRowToTheBackend) {
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Post(std::make_unique<TestTask>("r1", Succeed), ActivityRunType::Requested, completion).status,
              StatusCode::Success);
    ASSERT_TRUE(completion->WaitDone());
    engine_->Shutdown();
    // Compared with the internal task there is no emplace event: the row is expected to exist
    // already. Running and completed are reported for both run types.
    EXPECT_THAT(recorder_.Events(), ElementsAre("running r1", "completed r1 Success success"));
}

TEST_F(ExecutionSystemTest, TaskWithoutCompletionStillCompletes) {
    ASSERT_EQ(Post(std::make_unique<TestTask>("n1", Succeed)).status, StatusCode::Success);
    // With a null completion the backend's record is the one sign that the task ended.
    ASSERT_TRUE(recorder_.WaitForEvent("completed n1 Success success"));
}

TEST_F(ExecutionSystemTest, EveryWayOutOfPerformBecomesOneResult) {
    struct Case {
        const char* id;
        TestTask::Body body;
        const char* completed;  // the backend's record
        const char* logLine;    // a line the engine must log, empty for none
    };
    // The ways out are a returned failure, a thrown error with a status, one without, a cancel, a
    // standard exception and a thrown value that is no exception. Where no status comes with it,
    // the result is ErrorInternal. A returned failure is logged with its status, a thrown one as
    // an unhandled error.
    const std::vector<Case> cases = {
        {"fail",
         [](TaskContext&) -> TaskResult {
             return {StatusCode::ErrorNotFound, COMMON_LOGIC_ERROR("gone")};
         },
         "completed fail ErrorNotFound gone",
         "2 Task(fail/TEST): completed with status 'ErrorNotFound': gone"},
        {"error",
         [](TaskContext&) -> TaskResult {
             throw SetStatusCode(StatusCode::ErrorDiskFull, COMMON_LOGIC_ERROR("full"));
         },
         "completed error ErrorDiskFull full", "2 Task(error/TEST): completed with unhandled error: full"},
        {"plain", [](TaskContext&) -> TaskResult { throw COMMON_LOGIC_ERROR("no status"); },
         "completed plain ErrorInternal no status",
         "2 Task(plain/TEST): completed with unhandled error: no status"},
        {"cancel", [](TaskContext&) -> TaskResult { throw CancelError(); },
         "completed cancel ErrorCancel Activity 'cancel' has been cancelled", ""},
        {"std", [](TaskContext&) -> TaskResult { throw std::runtime_error("boom"); },
         "completed std ErrorInternal boom", "2 Task(std/TEST): completed with unhandled error: boom"},
        {"odd", [](TaskContext&) -> TaskResult { throw 42; }, "completed odd ErrorInternal unknown exception",
         "2 Task(odd/TEST): completed with unhandled error: unknown exception"},
    };
    for (const Case& c : cases) {
        // The cases share one engine and recorder; their different IDs keep the records apart.
        SCOPED_TRACE(c.id);
        auto completion = std::make_shared<RecordingCompletion>();
        ASSERT_EQ(
            Post(std::make_unique<TestTask>(c.id, c.body), ActivityRunType::Internal, completion).status,
            StatusCode::Success);
        ASSERT_TRUE(completion->WaitDone());
        EXPECT_TRUE(recorder_.WaitForEvent(c.completed));
        // An exception must not lead to a second completion call on top of the first.
        EXPECT_EQ(completion->completedCalls.load(), 1);
        // The cancel case names no line: a cancel is not expected to be logged as an error.
        if (*c.logLine != '\0') {
            EXPECT_TRUE(recorder_.HasLog(c.logLine));
        }
    }
}

TEST_F(ExecutionSystemTest, ThrowingBackendCallbacksDoNotStopTheTask) {
    // A separate recorder and engine, since the callbacks have to be replaced before the engine is
    // created. The recorder is declared first so that it outlives the engine.
    Recorder recorder;
    ExecutionSystemSetup setup = recorder.Setup();
    // The two callbacks throw different kinds, a library error and a standard exception, so both
    // ways of catching are covered.
    setup.setActivityRunning = [](const std::string&) { throw COMMON_LOGIC_ERROR("database gone"); };
    setup.setActivityCompleted = [](const std::string&, StatusCode, const Common::Error&) {
        throw std::runtime_error("still gone");
    };
    auto engine = CreateExecutionSystem(setup);
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(
        engine->Post(ActivityRunType::Internal, std::make_unique<TestTask>("cb", Succeed), completion).status,
        StatusCode::Success);
    ASSERT_TRUE(completion->WaitDone());
    engine->Shutdown();
    // The task's own result stands: failing to record it does not turn Success into an error for
    // the caller.
    EXPECT_THAT(completion->Calls(), ElementsAre("cb completed - Success success"));
    EXPECT_TRUE(recorder.HasLog("2 setActivityRunning failed for activity 'cb': database gone"));
    EXPECT_TRUE(recorder.HasLog("2 setActivityCompleted failed for activity 'cb': still gone"));
}

TEST_F(ExecutionSystemTest, DuplicateActivityIDIsRefusedWithoutTouchingTheRunningRow) {
    Common::Event release(true, false);
    auto first = std::make_shared<RecordingCompletion>();
    // Blocked, so that the ID is still in use when the second task arrives.
    ASSERT_EQ(PostBlocked("dup", release, false, first).status, StatusCode::Success);

    auto probe = std::make_shared<TaskProbe>();
    PostResult second = Post(std::make_unique<TestTask>("dup", Succeed, std::nullopt, probe));
    EXPECT_EQ(second.status, StatusCode::ErrorInternal);
    EXPECT_EQ(second.error.ToCompactString(), "duplicated activity ID: dup");
    EXPECT_FALSE(second.action);
    // The engine took ownership with the call, so a refused task is destroyed by the time Post has
    // returned, without having run.
    EXPECT_TRUE(probe->destroyed);
    EXPECT_EQ(probe->performCalls.load(), 0);

    release.Set();
    ASSERT_TRUE(first->WaitDone());
    engine_->Shutdown();
    // One emplace and no erase: the ID is checked before the backend is asked for a row. Were the
    // row made first, undoing the refused post would erase the row of the task still running.
    EXPECT_THAT(recorder_.EventsStartingWith("emplace"), ElementsAre("emplace dup Internal TEST -"));
    EXPECT_TRUE(recorder_.EventsStartingWith("erase").empty());
}

TEST_F(ExecutionSystemTest, IDIsFreeAgainOnceTheTaskHasEnded) {
    // Deferred tasks are handed to the schedule after the running map let go of the ID.
    ASSERT_EQ(Post(std::make_unique<TestTask>("again",
                                              [](TaskContext& context) -> TaskResult {
                                                  // The follower is a marker: its emplace event proves
                                                  // that the first task has left the running map,
                                                  // which the first task's own end would not prove.
                                                  context.Defer(0,
                                                                std::make_unique<TestTask>("next", Succeed));
                                                  return {StatusCode::Success, {}};
                                              }))
                  .status,
              StatusCode::Success);
    ASSERT_TRUE(recorder_.WaitForEvent("emplace next Internal TEST -"));
    EXPECT_EQ(Post(std::make_unique<TestTask>("again", Succeed)).status, StatusCode::Success);
}

TEST_F(ExecutionSystemTest, PostAfterShutdownIsRefused) {
    // The signal alone must be enough to refuse posts; the full shutdown comes after the loop.
    engine_->SignalShutdown();
    for (ActivityRunType runType : {ActivityRunType::Internal, ActivityRunType::Requested}) {
        // The run type's name serves as the ID, which is why the events below read "emplace
        // Internal Internal".
        const std::string id = RunTypeName(runType);
        auto probe = std::make_shared<TaskProbe>();
        PostResult posted = Post(std::make_unique<TestTask>(id, Succeed, std::nullopt, probe), runType);
        EXPECT_EQ(posted.status, StatusCode::ErrorShutdown);
        EXPECT_EQ(posted.error.ToCompactString(), "The system is shutting down");
        EXPECT_FALSE(posted.action);
        // Destroyed unrun for both run types, although the internal one had already got its
        // activity.
        EXPECT_TRUE(probe->destroyed);
        EXPECT_EQ(probe->performCalls.load(), 0);
    }
    engine_->Shutdown();
    // Only the internal task had its activity made, and it is erased again.
    EXPECT_THAT(recorder_.Events(), ElementsAre("emplace Internal Internal TEST -", "erase Internal"));
}

// ---- Requested tasks beyond the most running ----------------------------------------------

// A requested task that runs until the test lets it go or it is cancelled.
struct HeldTask {
    // Shared by the body, which waits on it, and by the cancel hook and the tests, which set it.
    Common::Event release{true, false};
    std::shared_ptr<TaskProbe> probe = std::make_shared<TaskProbe>();
    std::shared_ptr<RecordingCompletion> completion = std::make_shared<RecordingCompletion>();
    // Keeps the action, through which a test cancels the task or reads its ID later on.
    PostResult posted;
};

class RequestedTasksTest : public ExecutionSystemTest {
protected:
    // The held tasks go after the engine that runs them.
    void TearDown() override { engine_.reset(); }

    // Launches from the test's thread, which is none of the engine's. The task's completion
    // takes completionLock, when there is one, as a host's handler takes the host's lock.
    HeldTask& Launch(const std::string& id, std::mutex* completionLock = nullptr) {
        // Held by pointer so that growing the vector does not move the element: the task's body
        // and hook keep a reference to it, and so do the tests.
        held_.push_back(std::make_unique<HeldTask>());
        HeldTask& held = *held_.back();
        if (completionLock != nullptr) {
            held.completion->onCompleted = [completionLock](const std::string&) {
                std::lock_guard<std::mutex> locked(*completionLock);
            };
        }
        auto task = std::make_unique<TestTask>(
            id,
            [&held](TaskContext& context) -> TaskResult {
                held.release.Wait();
                return context.IsCanceled() ? context.MakeCancelError() : TaskResult{StatusCode::Success, {}};
            },
            std::nullopt, held.probe);
        task->onCancel = [&held] { held.release.Set(); };
        // The task may already be running while this member is assigned, so its body and hook stay
        // away from it.
        held.posted = Post(std::move(task), ActivityRunType::Requested, held.completion);
        EXPECT_EQ(held.posted.status, StatusCode::Success) << id;
        EXPECT_TRUE(held.posted.action) << id;
        return held;
    }
    // Tasks prefix + "0" to prefix + "31", running.
    std::vector<HeldTask*> FillEveryPlace(const std::string& prefix, std::mutex* completionLock = nullptr) {
        std::vector<HeldTask*> running;
        for (uint64_t i = 0; i < MOST_REQUESTED_TASKS_RUNNING; ++i) {
            running.push_back(&Launch(prefix + std::to_string(i), completionLock));
        }
        // Returning before every one of them runs would let a later launch take a place that was
        // meant to be full.
        EXPECT_TRUE(recorder_.WaitForEventCount("running " + prefix, MOST_REQUESTED_TASKS_RUNNING));
        return running;
    }
    // Does not wait for the tasks to run, since its callers expect them to stand in line.
    std::vector<HeldTask*> LaunchAll(const std::string& prefix, size_t count) {
        std::vector<HeldTask*> launched;
        for (size_t i = 0; i < count; ++i) {
            launched.push_back(&Launch(prefix + std::to_string(i)));
        }
        return launched;
    }
    // Goes over every task launched in the test, including those released before; setting an event
    // again does no harm.
    void ReleaseAll() {
        for (const std::unique_ptr<HeldTask>& held : held_) {
            held->release.Set();
        }
    }

    // A member of the derived fixture is destroyed before those of its base, so without the reset
    // in TearDown these events would go while the engine's threads could still wait on them.
    std::vector<std::unique_ptr<HeldTask>> held_;
};

TEST_F(RequestedTasksTest, BeyondTheMostRunningALaunchReturnsAtOnceAndItsTaskStartsInTurn) {
    const std::vector<HeldTask*> running = FillEveryPlace("r");
    // Internal tasks, and a requested one launched by a running task, start at once.
    Common::Event internalRelease{true, false};
    // Runs on next to the 32 requested tasks until the end of the test, so an internal task
    // neither waits for a place nor uses one up.
    ASSERT_EQ(PostBlocked("internal", internalRelease, false).status, StatusCode::Success);
    StatusCode fromTask = StatusCode::ErrorInternal;
    auto parent = std::make_unique<TestTask>("parent", [&](TaskContext&) -> TaskResult {
        // Posted from a task's own thread while every place is taken. It has to start and finish
        // although no running task has been released.
        fromTask = engine_->Post(ActivityRunType::Requested, std::make_unique<TestTask>("from-task", Succeed),
                                 nullptr)
                       .status;
        return {StatusCode::Success, {}};
    });
    ASSERT_EQ(Post(std::move(parent)).status, StatusCode::Success);
    ASSERT_TRUE(recorder_.WaitForEvent("completed parent Success success"));
    // Written on the parent's thread; the wait for the parent's completed event comes first so
    // that the value is final here.
    EXPECT_EQ(fromTask, StatusCode::Success);
    EXPECT_TRUE(recorder_.WaitForEvent("completed from-task Success success"));

    // Each launch returned with its task object; none of the tasks runs yet.
    const std::vector<HeldTask*> waiting = LaunchAll("w", 3);
    // Gives a task that started wrongly the time to show itself. A short sleep can miss such a
    // start but cannot make a correct engine fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(recorder_.EventsStartingWith("running w"), IsEmpty());
    for (const HeldTask* task : waiting) {
        EXPECT_EQ(task->probe->performCalls.load(), 0);
    }

    // Each end lets the first in line start, and only it.
    for (size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(i);
        // One end frees one place: after the first release the list holds w0 alone, after the
        // second w0 and w1.
        running[i]->release.Set();
        ASSERT_TRUE(recorder_.WaitForEvent("running w" + std::to_string(i)));
        EXPECT_EQ(recorder_.EventsStartingWith("running w").size(), i + 1);
    }
    EXPECT_THAT(recorder_.EventsStartingWith("running w"),
                ElementsAre("running w0", "running w1", "running w2"));

    ReleaseAll();
    // Its post gave it no cancel hook, so the shutdown below would wait for it for good if it were
    // not released here.
    internalRelease.Set();
    for (const HeldTask* task : waiting) {
        ASSERT_TRUE(task->completion->WaitDone());
    }
    // Every task thread is gone before the events they waited for.
    engine_->Shutdown();
    for (size_t i = 0; i < waiting.size(); ++i) {
        EXPECT_THAT(waiting[i]->completion->Calls(),
                    ElementsAre("w" + std::to_string(i) + " completed - Success success"));
    }
}

TEST_F(RequestedTasksTest, ACancelledWaitingTaskEndsAtOnceWithoutItsWork) {
    const std::vector<HeldTask*> running = FillEveryPlace("r");
    // The order matters: c stands in front of n, so it would be the one to take the next free
    // place.
    HeldTask& cancelled = Launch("c");
    HeldTask& next = Launch("n");

    // Ended while every place is still taken.
    cancelled.posted.action->Cancel();
    // No running task has been released, so this end can have come from the cancel alone.
    ASSERT_TRUE(cancelled.completion->WaitDone());
    // Repeated on a task that has already ended; the counts below must stay at one.
    cancelled.posted.action->Cancel();
    EXPECT_THAT(cancelled.completion->Calls(),
                ElementsAre("c completed - ErrorCancel Activity 'c' has been cancelled"));
    // The backend hears of it as of a task cancelled as it started.
    EXPECT_TRUE(recorder_.WaitForEvent("completed c ErrorCancel Activity 'c' has been cancelled"));
    // The activity passes through running to completed like any other, even though the work itself
    // is skipped.
    EXPECT_THAT(recorder_.EventsStartingWith("running c"), ElementsAre("running c"));
    EXPECT_EQ(cancelled.probe->performCalls.load(), 0);
    EXPECT_EQ(cancelled.probe->cancelCalls.load(), 1);

    // It left the line: the next one starts at the first end.
    running[0]->release.Set();
    // Had c kept its position, the freed place would have gone to it and n would still be waiting.
    ASSERT_TRUE(recorder_.WaitForEvent("running n"));
    ReleaseAll();
    ASSERT_TRUE(next.completion->WaitDone());
    engine_->Shutdown();
    // Counted again after the shutdown, which would bring out a late second call.
    EXPECT_EQ(cancelled.completion->completedCalls.load(), 1);
    EXPECT_THAT(next.completion->Calls(), ElementsAre("n completed - Success success"));
}

TEST_F(RequestedTasksTest, AtShutdownWaitingTasksEndWithoutTheirWork) {
    // Both ways of shutting down are tried: with the running tasks cancelled, and with them left
    // to finish.
    for (const bool signalFirst : {false, true}) {
        const std::string prefix = signalFirst ? "signalled-" : "shutdown-";
        SCOPED_TRACE(prefix);
        // The recorder is shared by both rounds, so the prefix is what keeps their events apart.
        engine_ = CreateExecutionSystem(recorder_.Setup());
        FillEveryPlace(prefix + "r");
        // More than there are places, so that some start only after others in line ended.
        const std::vector<HeldTask*> waiting = LaunchAll(prefix + "w", MOST_REQUESTED_TASKS_RUNNING + 8);
        if (signalFirst) {
            // Cancels the running tasks, which then end.
            engine_->SignalShutdown();
            engine_->Shutdown();
        } else {
            // Shutdown alone lets the running tasks finish: they end once it has begun.
            std::thread shutdown([this] { engine_->Shutdown(); });
            // A refused post shows that the shutdown has begun.
            while (Post(std::make_unique<TestTask>(prefix + "probe", Succeed)).status !=
                   StatusCode::ErrorShutdown) {
                // Another status means that the shutdown has not begun: either the probe was
                // accepted, or its ID is still taken by the probe before it.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Their ends free places while tasks are still in line, which is the moment when a
            // waiting task might wrongly begin its work.
            ReleaseAll();
            shutdown.join();
        }
        // Shutdown has returned: every completion has been called. The activities end as those
        // of running tasks aborted by the shutdown.
        for (const HeldTask* task : waiting) {
            const std::string id = task->posted.action->GetActivityID();
            const std::string aborted =
                "ErrorShutdown Activity '" + id + "' has been aborted due to system shutdown";
            EXPECT_THAT(task->completion->Calls(), ElementsAre(id + " completed - " + aborted));
            EXPECT_EQ(task->probe->performCalls.load(), 0) << id;
            // The space after the ID matters: without it w1 would also match w10 to w19.
            EXPECT_THAT(recorder_.EventsStartingWith("completed " + id + " "),
                        ElementsAre("completed " + id + " " + aborted));
        }
        // One running event for each waiting task, as for a cancelled one: the record is complete
        // though the work was not done.
        EXPECT_EQ(recorder_.EventsStartingWith("running " + prefix + "w").size(), waiting.size());
    }
}

TEST_F(RequestedTasksTest, ALaunchUnderTheLockTheCompletionsTakeDoesNotWait) {
    std::mutex hostLock;
    // The completion of each of these tasks takes hostLock, so none of them can get through its
    // end while the launcher holds it.
    const std::vector<HeldTask*> running = FillEveryPlace("r", &hostLock);
    std::vector<HeldTask*> late;
    {
        std::lock_guard<std::mutex> locked(hostLock);
        // The running tasks end and their completions wait for the lock the launcher holds.
        for (HeldTask* task : running) {
            task->release.Set();
        }
        for (int i = 0; i < 8; ++i) {
            // If a launch waited here for a running task to end, both sides would be stuck: that
            // end needs the lock this thread holds.
            late.push_back(&Launch("late" + std::to_string(i), &hostLock));
            late.back()->release.Set();
        }
    }
    // The lock has been given up with the block above, so the completions can now go through one
    // after another.
    for (const std::unique_ptr<HeldTask>& task : held_) {
        ASSERT_TRUE(task->completion->WaitDone());
    }
    engine_->Shutdown();
    for (const HeldTask* task : late) {
        const std::string id = task->posted.action->GetActivityID();
        EXPECT_THAT(task->completion->Calls(), ElementsAre(id + " completed - Success success"));
    }
}

// ---- Threads the system refuses ------------------------------------------------------------

// Makes the system refuse the engine's task threads while `refuse` answers true; it is asked
// once for each task thread about to be made, on the thread that makes it.
class RefusedTaskThreads {
public:
    explicit RefusedTaskThreads(std::function<bool()> refuse) {
        // The hook sees the name of each thread about to be made and answers with an error number,
        // 0 to let it start. Matching the name leaves the engine's other threads alone.
        Common::SetThreadCreationFaultForTesting([refuse = std::move(refuse)](const std::string& name) {
            return name == "quarantine.task" && refuse() ? EAGAIN : 0;
        });
    }
    // Clearing it here covers a test that leaves early through a failed ASSERT, after which the
    // hook would refer to locals that are gone.
    ~RefusedTaskThreads() { Common::SetThreadCreationFaultForTesting(nullptr); }
    // A copy would clear the hook at its own end while the original still counts on it.
    RefusedTaskThreads(const RefusedTaskThreads&) = delete;
    RefusedTaskThreads& operator=(const RefusedTaskThreads&) = delete;
};

// The result of a task whose thread was refused, after `prefix`; the system's reason is in it.
::testing::Matcher<std::string> RefusedThread(const std::string& prefix) {
    // The system's wording differs between platforms, so it is taken from the same error number
    // and looked for anywhere in the text.
    return ::testing::AllOf(::testing::StartsWith(prefix + "ErrorInternal no thread could be started for the task: "),
                            ::testing::HasSubstr(Common::FormatPosixErrorMessage(EAGAIN)));
}

TEST_F(ExecutionSystemTest, APostWhoseThreadIsRefusedFailsWithTheReason) {
    const RefusedTaskThreads refused([] { return true; });
    for (const ActivityRunType runType : {ActivityRunType::Internal, ActivityRunType::Requested}) {
        const std::string id = RunTypeName(runType);
        SCOPED_TRACE(id);
        const PostResult posted = Post(std::make_unique<TestTask>(id, Succeed), runType);
        // Status and text are joined so that the matcher written for completion calls serves here
        // too, with an empty prefix.
        EXPECT_THAT(ConvertStatusCodeToText(posted.status) + " " + posted.error.ToCompactString(), RefusedThread(""));
        EXPECT_FALSE(posted.action);
    }
    // Only the activity the engine made is erased again; the IDs are free.
    EXPECT_THAT(recorder_.Events(), ElementsAre("emplace Internal Internal TEST -", "erase Internal"));
}

// The thread that ends a running task starts the next in line; when the system refuses their
// threads it ends them itself, and a poster meanwhile must not wait for that thread's end.
TEST_F(RequestedTasksTest, WaitingTasksWhoseThreadsAreRefusedFailAndPostingGoesOn) {
    const std::vector<HeldTask*> running = FillEveryPlace("r");
    // Both go in line now, before the hook exists, so that the hook's count starts with their
    // threads.
    HeldTask& first = Launch("w0");
    HeldTask& second = Launch("w1");
    std::atomic<int> creations{0};
    Common::Event posterCreatesItsThread(true, false);
    const RefusedTaskThreads refused([&] {
        // The poster's thread is the third only if those of w0 and w1 have both been tried before
        // w0's end is reported. As second, it would be refused itself and the event below would
        // not be set.
        if (++creations <= 2) {
            return true;  // those of w0 and w1
        }
        posterCreatesItsThread.Set();
        return false;
    });
    // w0's end is reported on r0's thread, which holds it there until the poster below has
    // got to making its own thread.
    Common::Event reportingW0(true, false);
    std::atomic<bool> posterGotThere{false};
    // Installed before r0 is released, since the completion can run as soon as r0 ends.
    first.completion->onCompleted = [&](const std::string&) {
        reportingW0.Set();
        // If the poster had to wait for this thread, neither could go on; the limited wait then
        // runs out and leaves false behind, so the fault shows as a failed check and not as a
        // hang.
        posterGotThere = posterCreatesItsThread.WaitWithTimeout(kPatienceMilliseconds);
    };
    running[0]->release.Set();
    // From here on r0's thread is known to be inside w0's completion, the moment at which the
    // poster is put to the test.
    ASSERT_TRUE(reportingW0.WaitWithTimeout(kPatienceMilliseconds));
    Common::Event release(true, false);
    // An internal task needs no place, so its post goes straight on to making a thread.
    EXPECT_EQ(PostBlocked("internal", release, false).status, StatusCode::Success);
    ASSERT_TRUE(first.completion->WaitDone());
    ASSERT_TRUE(second.completion->WaitDone());
    EXPECT_TRUE(posterGotThere);
    EXPECT_THAT(first.completion->Calls(), ElementsAre(RefusedThread("w0 completed - ")));
    EXPECT_THAT(second.completion->Calls(), ElementsAre(RefusedThread("w1 completed - ")));
    EXPECT_EQ(first.probe->performCalls.load() + second.probe->performCalls.load(), 0);

    // Their places are free again: a launch starts at once.
    HeldTask& next = Launch("next");
    // The other 31 tasks of the first group still run, so there is room only if neither refused
    // task kept its place.
    ASSERT_TRUE(recorder_.WaitForEvent("running next"));
    // The internal task has no cancel hook and must be let go before the shutdown waits for it.
    release.Set();
    ReleaseAll();
    ASSERT_TRUE(next.completion->WaitDone());
    engine_->Shutdown();
    EXPECT_TRUE(recorder_.WaitForEvent("completed internal Success success"));
}

// ---- Cancellation -----------------------------------------------------------------------

TEST_F(ExecutionSystemTest, CancelReachesTheTaskOnce) {
    Common::Event release(true, false);
    auto probe = std::make_shared<TaskProbe>();
    auto completion = std::make_shared<RecordingCompletion>();
    PostResult posted = PostBlocked("c1", release, true, completion, probe);
    ASSERT_EQ(posted.status, StatusCode::Success);
    posted.action->Cancel();
    // The second call finds the task already cancelled and must not reach its hook again.
    posted.action->Cancel();
    ASSERT_TRUE(completion->WaitDone());
    // A shutdown after the cancel does not cancel again, nor turn the result into a shutdown.
    engine_->SignalShutdown();
    engine_->Shutdown();
    // Two cancels and a shutdown have come by, yet the hook ran once.
    EXPECT_EQ(probe->cancelCalls.load(), 1);
    EXPECT_THAT(completion->Calls(),
                ElementsAre("c1 completed - ErrorCancel Activity 'c1' has been cancelled"));
}

TEST_F(ExecutionSystemTest, ShutdownAbortsRunningTasksOnce) {
    Common::Event release(true, false);
    auto probe = std::make_shared<TaskProbe>();
    auto completion = std::make_shared<RecordingCompletion>();
    PostResult posted = PostBlocked("s1", release, true, completion, probe);
    ASSERT_EQ(posted.status, StatusCode::Success);
    // The signal cancels the task, whose hook sets the event; Shutdown then has an end to wait
    // for.
    engine_->SignalShutdown();
    engine_->Shutdown();
    // Shutdown returned, so the task has completed.
    EXPECT_EQ(completion->completedCalls.load(), 1);
    // Comes after the task has ended, so the hook's count must not go up.
    posted.action->Cancel();
    EXPECT_EQ(probe->cancelCalls.load(), 1);
    // The body is the same as in the cancel test above; what asked for the end, here the shutdown,
    // decides status and text.
    EXPECT_THAT(
        completion->Calls(),
        ElementsAre("s1 completed - ErrorShutdown Activity 's1' has been aborted due to system shutdown"));
    // The poster's action keeps the task alive; dropping it destroys the task.
    EXPECT_FALSE(probe->destroyed);
    posted.action.reset();
    EXPECT_TRUE(probe->destroyed);
}

TEST_F(ExecutionSystemTest, MakeCancelErrorOfATaskNeverCancelled) {
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Post(std::make_unique<TestTask>("m1",
                                              [](TaskContext& context) {
                                                  // Nothing has cancelled the task, yet the error it
                                                  // asks for is still the ordinary cancel error with
                                                  // its ID in it.
                                                  EXPECT_FALSE(context.IsCanceled());
                                                  return context.MakeCancelError();
                                              }),
                   ActivityRunType::Internal, completion)
                  .status,
              StatusCode::Success);
    ASSERT_TRUE(completion->WaitDone());
    EXPECT_THAT(completion->Calls(),
                ElementsAre("m1 completed - ErrorCancel Activity 'm1' has been cancelled"));
}

TEST_F(ExecutionSystemTest, DestroyingTheEngineCancelsAndWaitsForRunningTasks) {
    Common::Event release(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(PostBlocked("d1", release, true, completion).status, StatusCode::Success);
    // No signal or shutdown comes first: the destructor alone has to cancel the task and wait for
    // it, because the next line reads the count without waiting.
    engine_.reset();
    EXPECT_EQ(completion->completedCalls.load(), 1);
    EXPECT_THAT(
        completion->Calls(),
        ElementsAre("d1 completed - ErrorShutdown Activity 'd1' has been aborted due to system shutdown"));
}

// Counted by the thread-exit code of task threads, where libraries free what they keep per
// thread; the process may exit as soon as the engine has shut down.
std::atomic<int> exitedTaskThreads{0};

// An object of this type, made thread_local in a task's body, is destroyed as that thread exits,
// which is later than the task's completion call.
struct PerThreadState {
    ~PerThreadState() {
        // Long enough for an engine that does not wait for the thread's exit to return first.
        usleep(200000);
        ++exitedTaskThreads;
    }
};

TEST_F(ExecutionSystemTest, ShutdownWaitsForTheExitOfEveryTaskThread) {
    constexpr int kTasks = 3;
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroying the engine" : "Shutdown");
        engine_ = CreateExecutionSystem(recorder_.Setup());
        // Reset after the new engine has replaced the old one, so that no exit from an earlier
        // round is counted.
        exitedTaskThreads = 0;
        std::vector<std::shared_ptr<RecordingCompletion>> completions;
        for (int i = 0; i < kTasks; ++i) {
            completions.push_back(std::make_shared<RecordingCompletion>());
            auto task = std::make_unique<TestTask>("t" + std::to_string(i), [](TaskContext& context) {
                // Constructed when a thread first passes here, so a thread that has not run this
                // body adds nothing to the count.
                thread_local PerThreadState state;
                return Succeed(context);
            });
            ASSERT_EQ(Post(std::move(task), ActivityRunType::Internal, completions.back()).status,
                      StatusCode::Success);
        }
        for (const std::shared_ptr<RecordingCompletion>& completion : completions) {
            // A completion says that the work is over, not that the thread is gone: its exit still
            // takes the 200 milliseconds spent in the destructor.
            ASSERT_TRUE(completion->WaitDone());
        }
        if (destroy) {
            engine_.reset();
        } else {
            engine_->Shutdown();
        }
        // An engine that returned after the completions without waiting for the exits would show
        // fewer than three here.
        EXPECT_EQ(exitedTaskThreads.load(), kTasks);
    }
}

// ---- Task queues ------------------------------------------------------------------------

// A task that takes one queue, reports that it holds it, and keeps it until released.
// A task that takes one queue, reports that it holds it, and keeps it until released. Tasks
// given the same occupancy counter record whether they ever held their queues together.
struct QueueHolder {
    Common::Event holding{true, false};
    Common::Event release{true, false};
    std::atomic<bool> gotQueue{false};
    // Left null where a test is not interested in overlaps; the body then skips the counting.
    std::atomic<int>* occupancy = nullptr;
    std::atomic<bool> overlapped{false};
    std::shared_ptr<RecordingCompletion> completion = std::make_shared<RecordingCompletion>();

    std::unique_ptr<TestTask> Task(const std::string& id, const std::string& archiveID) {
        // The body keeps this object's address, so a holder must stay alive and in place until its
        // task has ended.
        return std::make_unique<TestTask>(id, [this, archiveID](TaskContext& context) -> TaskResult {
            // The queue is held until the body returns. If the engine sends the waiter away
            // instead, the lines below do not run and gotQueue stays false.
            auto lock = context.LockTaskQueueByArchiveID(archiveID);
            gotQueue = true;
            // fetch_add gives the count before the addition: 0 for a holder that is alone, 1 for
            // one that came in while another was still inside.
            if (occupancy != nullptr && occupancy->fetch_add(1) != 0) {
                overlapped = true;
            }
            holding.Set();
            release.Wait();
            // Taken back before the lock is given up at the end of the body, so that the next
            // holder in turn finds 0.
            if (occupancy != nullptr) {
                --*occupancy;
            }
            return context.IsCanceled() ? context.MakeCancelError() : TaskResult{StatusCode::Success, {}};
        });
    }
};

TEST_F(ExecutionSystemTest, OneHolderPerQueueAndDifferentQueuesInParallel) {
    QueueHolder a, b, c;
    std::atomic<int> holdersOfX{0};
    a.occupancy = &holdersOfX;
    b.occupancy = &holdersOfX;
    ASSERT_EQ(Post(a.Task("A", "x"), ActivityRunType::Internal, a.completion).status, StatusCode::Success);
    // A must hold x before B is posted, or B might get there first.
    ASSERT_TRUE(a.holding.WaitWithTimeout(kPatienceMilliseconds));
    ASSERT_EQ(Post(b.Task("B", "x"), ActivityRunType::Internal, b.completion).status, StatusCode::Success);
    // The line shows that B has reached the queue; only then does the check of gotQueue below say
    // anything about waiting.
    ASSERT_TRUE(recorder_.WaitForLog("0 Tasks queue 'archive:x' is being locked for activity 'B' ..."));

    // Another archive's queue is free while A holds x.
    c.release.Set();
    // C finds its release already set and so runs to its end without stopping, while A is still
    // holding x.
    ASSERT_EQ(Post(c.Task("C", "y"), ActivityRunType::Internal, c.completion).status, StatusCode::Success);
    ASSERT_TRUE(c.completion->WaitDone());
    EXPECT_FALSE(b.gotQueue);

    a.release.Set();
    ASSERT_TRUE(b.holding.WaitWithTimeout(kPatienceMilliseconds));
    b.release.Set();
    ASSERT_TRUE(b.completion->WaitDone());
    engine_->Shutdown();

    // Both are checked, since the flag is set on whichever task came in second.
    EXPECT_FALSE(a.overlapped);
    EXPECT_FALSE(b.overlapped);
    EXPECT_TRUE(recorder_.HasLog("0 Tasks queue 'archive:x' is now locked by activity 'B'"));
    EXPECT_TRUE(recorder_.HasLog("0 Tasks queue 'archive:y' is now locked by activity 'C'"));
}

TEST_F(ExecutionSystemTest, FilePathQueueKeyIsTheAbsolutePath) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    // In the root directory the working directory is dropped, as "/" followed by "/file.txt" would
    // give two slashes. From /work the expected path is /work/file.txt.
    const std::string expected = (std::string(cwd) == "/" ? "" : std::string(cwd)) + "/file.txt";
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Post(std::make_unique<TestTask>("p1",
                                              [](TaskContext& context) -> TaskResult {
                                                  // The test makes neither sub nor file.txt, so the
                                                  // key has to be worked out without either being
                                                  // there.
                                                  auto lock =
                                                      context.LockTaskQueueByFilePath("sub/../file.txt");
                                                  return {StatusCode::Success, {}};
                                              }),
                   ActivityRunType::Internal, completion)
                  .status,
              StatusCode::Success);
    ASSERT_TRUE(completion->WaitDone());
    EXPECT_TRUE(recorder_.HasLog("0 Tasks queue 'path:" + expected + "' is now locked by activity 'p1'"));
    // The lock object goes out of scope as the body returns, which is before the completion is
    // called.
    EXPECT_TRUE(recorder_.HasLog("0 Tasks queue 'path:" + expected + "' is now unlocked"));
}

TEST_F(ExecutionSystemTest, CancelledWaiterStillGetsTheQueueInTurn) {
    QueueHolder a, b;
    ASSERT_EQ(Post(a.Task("A", "x"), ActivityRunType::Internal, a.completion).status, StatusCode::Success);
    ASSERT_TRUE(a.holding.WaitWithTimeout(kPatienceMilliseconds));
    PostResult waiting = Post(b.Task("B", "x"), ActivityRunType::Internal, b.completion);
    ASSERT_EQ(waiting.status, StatusCode::Success);
    ASSERT_TRUE(recorder_.WaitForLog("0 Tasks queue 'archive:x' is being locked for activity 'B' ..."));
    waiting.action->Cancel();
    // The cancel does not let B past A, which still holds the queue.
    EXPECT_FALSE(b.gotQueue);
    a.release.Set();
    // Set in advance, so that B leaves again as soon as it has had its turn.
    b.release.Set();
    ASSERT_TRUE(b.completion->WaitDone());
    EXPECT_TRUE(b.gotQueue);
    // B got the queue and then found itself cancelled, so the cancel decides the result although
    // the lock was granted.
    EXPECT_THAT(b.completion->Calls(),
                ElementsAre("B completed - ErrorCancel Activity 'B' has been cancelled"));
}

TEST_F(ExecutionSystemTest, ShutdownSendsEveryQueueWaiterAway) {
    QueueHolder holder;
    auto holderTask = holder.Task("H", "x");
    // Shutdown waits for running tasks, so the holder has to let go when it is cancelled.
    holderTask->onCancel = [&holder] { holder.release.Set(); };
    ASSERT_EQ(Post(std::move(holderTask), ActivityRunType::Internal, holder.completion).status,
              StatusCode::Success);
    ASSERT_TRUE(holder.holding.WaitWithTimeout(kPatienceMilliseconds));

    // Held by pointer because the tasks keep the address of their holder, and the events and
    // atomics in it are not meant to be moved.
    std::vector<std::unique_ptr<QueueHolder>> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.push_back(std::make_unique<QueueHolder>());
        const std::string id = "W" + std::to_string(i);
        ASSERT_EQ(
            Post(waiters.back()->Task(id, "x"), ActivityRunType::Internal, waiters.back()->completion).status,
            StatusCode::Success);
        // All four must have come to the queue before the shutdown starts; one that had not would
        // be testing a late lock and not a waiting one.
        ASSERT_TRUE(
            recorder_.WaitForLog("0 Tasks queue 'archive:x' is being locked for activity '" + id + "' ..."));
    }
    engine_->SignalShutdown();
    engine_->Shutdown();

    EXPECT_THAT(
        holder.completion->Calls(),
        ElementsAre("H completed - ErrorShutdown Activity 'H' has been aborted due to system shutdown"));
    for (size_t i = 0; i < waiters.size(); ++i) {
        const std::string id = "W" + std::to_string(i);
        // Nobody sets the waiters' release events, so a waiter that did get the queue would block
        // there and the shutdown would not return.
        EXPECT_FALSE(waiters[i]->gotQueue) << id;
        EXPECT_THAT(waiters[i]->completion->Calls(),
                    ElementsAre(id + " completed - ErrorShutdown Activity '" + id +
                                "' has been aborted due to system shutdown"));
    }
}

TEST_F(ExecutionSystemTest, QueueLockAfterShutdownIsCancelled) {
    // Shutdown alone neither cancels the running task nor keeps it from finishing.
    Common::Event shutDown(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    std::atomic<bool> gotQueue{false};
    ASSERT_EQ(Post(std::make_unique<TestTask>("late",
                                              [&](TaskContext& context) -> TaskResult {
                                                  // Keeps the task from asking for the queue until the
                                                  // shutdown is under way.
                                                  shutDown.Wait();
                                                  auto lock = context.LockTaskQueueByArchiveID("z");
                                                  gotQueue = true;
                                                  return {StatusCode::Success, {}};
                                              }),
                   ActivityRunType::Internal, completion)
                  .status,
              StatusCode::Success);
    // On a thread of its own, because the call does not return before the task has ended, and the
    // task is waiting for this test.
    std::thread shutdown([this] { engine_->Shutdown(); });
    ASSERT_TRUE(
        recorder_.WaitForLog("0 Component is being shutted down with no any pending system critical tasks"));
    shutDown.Set();
    shutdown.join();
    // The queue z was free, so it is the shutdown and not another holder that kept the task out.
    EXPECT_FALSE(gotQueue);
    // ErrorCancel, where the waiters above ended with ErrorShutdown: without SignalShutdown
    // nothing has cancelled this task, and the refused lock is what ends it.
    EXPECT_THAT(completion->Calls(),
                ElementsAre("late completed - ErrorCancel Activity 'late' has been cancelled"));
}

// ---- Schedules --------------------------------------------------------------------------

// Holds the timeout service inside the activity callback of a blocker task, so that what
// is scheduled meanwhile is collected in one pass.
class ScheduleTest : public ExecutionSystemTest {
protected:
    void HoldTimeoutService() {
        // Installed before the blocker is scheduled, since a delay of 0 makes it due at once.
        // Other IDs pass through the hook without stopping.
        recorder_.onEmplace = [this](const NewActivityRequest& request) {
            if (request.activityID == "blocker") {
                serviceHeld_.Set();
                releaseService_.Wait();
            }
        };
        engine_->ScheduleMonotonic(0, std::make_unique<TestTask>("blocker", Succeed));
        // In a helper a failed ASSERT leaves only the helper; the calling test runs on with the
        // failure recorded.
        ASSERT_TRUE(serviceHeld_.WaitWithTimeout(kPatienceMilliseconds));
    }
    void ReleaseTimeoutService() { releaseService_.Set(); }

    // The emplace callback is made as a scheduled task is posted, so these events give the
    // starting order, which the tasks' ends on their separate threads would not.
    std::vector<std::string> StartedIDs() {
        std::vector<std::string> ids;
        for (const std::string& event : recorder_.EventsStartingWith("emplace ")) {
            // The ID begins after the 8 characters of "emplace " and ends at the next space: in
            // "emplace w1 Internal TEST -" that space is at 10, which leaves the 2 characters w1.
            ids.push_back(event.substr(8, event.find(' ', 8) - 8));
        }
        return ids;
    }

    Common::Event serviceHeld_{true, false};
    Common::Event releaseService_{true, false};
};

TEST_F(ScheduleTest, EqualDueTimesStartInSchedulingOrder) {
    HoldTimeoutService();
    // A time soon after the epoch, so these tasks are overdue on any machine with a sensible
    // clock.
    const Common::TimeValue past{1000, 0};
    for (const char* id : {"w1", "w2", "w3", "w4"}) {
        engine_->ScheduleWallClock(past, std::make_unique<TestTask>(id, Succeed));
    }
    for (const char* id : {"m1", "m2", "m3", "m4"}) {
        engine_->ScheduleMonotonic(0, std::make_unique<TestTask>(id, Succeed));
    }
    ReleaseTimeoutService();
    // The blocker and two groups of four make nine.
    ASSERT_TRUE(recorder_.WaitForEventCount("completed ", 9));
    // Monotonic tasks are posted before wall-clock ones of the same pass.
    EXPECT_THAT(StartedIDs(), ElementsAre("blocker", "m1", "m2", "m3", "m4", "w1", "w2", "w3", "w4"));
}

TEST_F(ScheduleTest, TaskScheduledWhileTheServiceIsBusyIsNotMissed) {
    // The service has collected its due tasks and is still posting them when the schedule
    // changes; nothing else would ever wake it.
    HoldTimeoutService();
    // The service is not asleep now, so a wake-up alone would be lost on it; it has to look at the
    // schedule again before it next goes to sleep.
    engine_->ScheduleMonotonic(0, std::make_unique<TestTask>("late", Succeed));
    ReleaseTimeoutService();
    EXPECT_TRUE(recorder_.WaitForEvent("completed late Success success"));
}

TEST_F(ScheduleTest, TaskDueEarlierOvertakesOneScheduledBeforeIt) {
    // The service only looks at the head of the schedule: a task queued behind a later one
    // would wait for a day.
    auto later = std::make_shared<TaskProbe>();
    // 86400000 milliseconds are one day, far beyond the length of the test.
    engine_->ScheduleMonotonic(86400000, std::make_unique<TestTask>("later", Succeed, "a", later));
    engine_->ScheduleMonotonic(0, std::make_unique<TestTask>("sooner", Succeed));
    ASSERT_TRUE(recorder_.WaitForEvent("completed sooner Success success"));
    engine_->Shutdown();
    // The later task leaves no event: its activity would have been made when it came due, not when
    // it was scheduled.
    EXPECT_THAT(recorder_.EventsStartingWith("emplace"), ElementsAre("emplace sooner Internal TEST -"));
    EXPECT_EQ(later->performCalls.load(), 0);
    EXPECT_TRUE(later->destroyed);
}

TEST_F(ScheduleTest, WallClockTasksStartWhenTheirTimeHasCome) {
    const Common::TimeValue now = Common::TimeNowUtc();
    // The sum may pass a full second and is carried over: 10 s and 900000 µs become 11 s and
    // 200000 µs.
    const Common::TimeValue soon{now.seconds + (now.microseconds + 300000) / 1000000,
                                 (now.microseconds + 300000) % 1000000};
    // Written on the task's thread and read after the wait for that task's completed event.
    Common::TimeValue startedAt;
    // Scheduled after the one in the past, so that it cannot start first even on a stalled machine.
    engine_->ScheduleWallClock({now.seconds - 3600, 0}, std::make_unique<TestTask>("past", Succeed));
    engine_->ScheduleWallClock(soon,
                               std::make_unique<TestTask>("soon", [&startedAt](TaskContext&) -> TaskResult {
                                   startedAt = Common::TimeNowUtc();
                                   return {StatusCode::Success, {}};
                               }));
    ASSERT_TRUE(recorder_.WaitForEvent("completed past Success success"));
    ASSERT_TRUE(recorder_.WaitForEvent("completed soon Success success"));
    EXPECT_THAT(StartedIDs(), ElementsAre("past", "soon"));
    // Microseconds count only when the seconds are equal; a later second is late enough whatever
    // its fraction.
    EXPECT_TRUE(startedAt.seconds > soon.seconds ||
                (startedAt.seconds == soon.seconds && startedAt.microseconds >= soon.microseconds));
}

TEST_F(ScheduleTest, CancelByArchiveIDDropsOnlyScheduledTasksOfThoseArchives) {
    const Common::TimeValue future{Common::TimeNowUtc().seconds + 86400, 0};
    std::vector<std::shared_ptr<TaskProbe>> probes;
    // Keeps a probe for each task in the order of the calls, so the indexes 0 to 3 below stand for
    // a-wall, a-mono, b-wall and none.
    auto schedule = [&](const std::string& id, std::optional<std::string> archiveID, bool wallClock) {
        probes.push_back(std::make_shared<TaskProbe>());
        auto task = std::make_unique<TestTask>(id, Succeed, std::move(archiveID), probes.back());
        if (wallClock) {
            engine_->ScheduleWallClock(future, std::move(task));
        } else {
            engine_->ScheduleMonotonic(86400000, std::move(task));
        }
    };
    schedule("a-wall", "a", true);
    schedule("a-mono", "a", false);
    schedule("b-wall", "b", true);
    schedule("none", std::nullopt, false);

    // An empty set means no archive, not every archive.
    engine_->CancelScheduledTasksByArchiveID({});
    for (const auto& probe : probes) {
        EXPECT_FALSE(probe->destroyed);
    }
    // Both schedules are searched for a, and c, which has no task, is simply passed over.
    engine_->CancelScheduledTasksByArchiveID({"a", "c"});
    EXPECT_TRUE(probes[0]->destroyed);
    EXPECT_TRUE(probes[1]->destroyed);
    EXPECT_FALSE(probes[2]->destroyed);
    // A task without an archive ID matches no set and stays until the shutdown.
    EXPECT_FALSE(probes[3]->destroyed);

    engine_->Shutdown();
    for (const auto& probe : probes) {
        EXPECT_TRUE(probe->destroyed);
        EXPECT_EQ(probe->performCalls.load(), 0);
    }
    // Neither the cancel nor the shutdown leaves an event, since no activity was made for a task
    // still waiting for its time.
    EXPECT_TRUE(recorder_.Events().empty());
    EXPECT_TRUE(
        recorder_.HasLog("0 Component is being shutted down with no any pending system critical tasks"));
}

// The schedule holds every archive's retention deletion: entries scheduled out of order start
// in the order of their times (equal times in scheduling order), whether built or made when
// due, and a cancellation takes exactly the entries of its archives.
TEST_F(ScheduleTest, ManyWallClockTasksStartInDueOrderAndCancellationTakesExactlyItsArchives) {
    constexpr int kEntries = 120;
    std::atomic<int> made{0};
    // Counts its calls, which shows when an entry's task is made and how often.
    const ArchiveTaskMaker maker = [&made](const std::string& archiveID) {
        ++made;
        return std::make_unique<TestTask>("made-" + archiveID, Succeed, archiveID);
    };
    struct Expected {
        int64_t second;
        int order;
        std::string id;
    };
    std::vector<Expected> expected;
    std::set<std::string> cancelled;
    int madeExpected = 0;
    HoldTimeoutService();
    // 37 and 120 share no factor, so i * 37 modulo 120 meets every slot once, and halving puts two
    // slots into each second. For example, 26 falls into slot 2 and 39 into slot 3: both are due
    // in second 1001, and 26 goes first because it was scheduled first.
    for (int i = 0; i < kEntries; ++i) {
        // A permutation of the slots, two entries to a second, all long past.
        const int64_t second = 1000 + (i * 37) % kEntries / 2;
        const std::string archiveID = "a" + std::to_string(i);
        // Even entries are given a maker and odd ones a finished task, so both kinds are mixed
        // throughout the schedule.
        const bool unmade = i % 2 == 0;
        if (unmade) {
            engine_->ScheduleWallClockForArchive({second, 0}, archiveID, maker);
        } else {
            engine_->ScheduleWallClock({second, 0},
                                       std::make_unique<TestTask>("built-" + archiveID, Succeed, archiveID));
        }
        // Every fifth entry is cancelled, 24 of the 120, half of them unmade; 96 are left to
        // start.
        if (i % 5 == 0) {
            cancelled.insert(archiveID);
        } else {
            expected.push_back({second, i, (unmade ? "made-" : "built-") + archiveID});
            madeExpected += unmade ? 1 : 0;
        }
    }
    engine_->CancelScheduledTasksByArchiveID(cancelled);
    // The service is still held, and neither scheduling nor cancelling an entry may call its
    // maker.
    EXPECT_EQ(made.load(), 0);
    ReleaseTimeoutService();

    // The 96 entries that are left and the blocker make 97.
    ASSERT_TRUE(recorder_.WaitForEventCount("completed ", expected.size() + 1));
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        // The scheduling index breaks ties, which is the rule for equal times the engine is held
        // to.
        return a.second != b.second ? a.second < b.second : a.order < b.order;
    });
    std::vector<std::string> order = {"blocker"};
    for (const Expected& entry : expected) {
        order.push_back(entry.id);
    }
    engine_->Shutdown();
    EXPECT_EQ(StartedIDs(), order);
    // Of the 60 entries with a maker 12 were cancelled, so 48 calls are expected: one for each
    // that started, none for the others.
    EXPECT_EQ(made.load(), madeExpected);
}

// Many archives at once, as at start or when a policy changes every retention: the service,
// asleep until tomorrow, wakes for the earliest of them, and they start in the order of their
// times, equal times in the order given, after what was scheduled before them.
TEST_F(ScheduleTest, ABulkOfArchivesWakesTheServiceAndKeepsTheOrderGiven) {
    std::atomic<int> made{0};
    const ArchiveTaskMaker maker = [&made](const std::string& archiveID) {
        ++made;
        return std::make_unique<TestTask>("made-" + archiveID, Succeed, archiveID);
    };
    const Common::TimeValue tomorrow{Common::TimeNowUtc().seconds + 86400, 0};
    // Gives the service something to sleep on, so that the batch below has to shorten a wait
    // already set for tomorrow.
    engine_->ScheduleWallClockForArchive(tomorrow, "tomorrow", maker);
    engine_->ScheduleWallClock({1000, 0}, std::make_unique<TestTask>("single", Succeed));
    ASSERT_TRUE(recorder_.WaitForEvent("completed single Success success"));

    // Given out of order on purpose. b1 and b2 share second 1000 and keep their order in the list,
    // b3 follows at 1001 although it was listed first, and later stays in the schedule.
    engine_->ScheduleWallClockForArchives(
        {{"b3", {1001, 0}}, {"b1", {1000, 0}}, {"later", tomorrow}, {"b2", {1000, 0}}}, maker);
    // An empty batch must leave the schedule as it is.
    engine_->ScheduleWallClockForArchives({}, maker);

    // The single task and the three overdue entries of the batch make four.
    ASSERT_TRUE(recorder_.WaitForEventCount("completed ", 4));
    engine_->Shutdown();
    EXPECT_THAT(StartedIDs(), ElementsAre("single", "made-b1", "made-b2", "made-b3"));
    EXPECT_EQ(made.load(), 3);
}

TEST_F(ScheduleTest, WallClockTaskDueEarlierOvertakesOneScheduledBeforeIt) {
    std::atomic<int> made{0};
    // The counterpart of the monotonic test above, here with an entry whose task is not yet made.
    engine_->ScheduleWallClockForArchive({Common::TimeNowUtc().seconds + 86400, 0}, "later",
                                         [&made](const std::string& archiveID) {
                                             ++made;
                                             return std::make_unique<TestTask>(archiveID, Succeed, archiveID);
                                         });
    engine_->ScheduleWallClock({1000, 0}, std::make_unique<TestTask>("sooner", Succeed));
    ASSERT_TRUE(recorder_.WaitForEvent("completed sooner Success success"));
    engine_->Shutdown();
    EXPECT_THAT(StartedIDs(), ElementsAre("sooner"));
    // Dropped at shutdown without being made.
    EXPECT_EQ(made.load(), 0);
    // One entry was still pending, but without a task it is not reported as system critical.
    EXPECT_TRUE(
        recorder_.HasLog("0 Component is being shutted down with no any pending system critical tasks"));
}

TEST_F(ScheduleTest, ATaskThatCannotBeMadeIsLoggedAndTheNextOneStarts) {
    // The three entries are a second apart, so both failures come before the good task and would
    // hold it up if either stopped the service.
    engine_->ScheduleWallClockForArchive({1000, 0}, "broken", [](const std::string&) -> std::unique_ptr<Task> {
        throw COMMON_LOGIC_ERROR("no factory");
    });
    engine_->ScheduleWallClockForArchive({1001, 0}, "empty", [](const std::string&) { return nullptr; });
    engine_->ScheduleWallClock({1002, 0}, std::make_unique<TestTask>("next", Succeed));
    ASSERT_TRUE(recorder_.WaitForEvent("completed next Success success"));
    EXPECT_TRUE(recorder_.HasLog("2 Failed to make the scheduled task of archive 'broken': no factory"));
    // A maker that returns no task is treated as a failure as well, with a fixed reason in place
    // of an error text.
    EXPECT_TRUE(recorder_.HasLog("2 Failed to make the scheduled task of archive 'empty': no task was made"));
    // The first two never came as far as an activity, so nothing is left behind for them in the
    // backend.
    EXPECT_THAT(StartedIDs(), ElementsAre("next"));
}

TEST_F(ScheduleTest, PendingSystemCriticalTasksAreReportedAtShutdown) {
    auto critical = std::make_unique<TestTask>("q1", Succeed);
    critical->critical = true;
    critical->name = "QUARANTINE";
    engine_->ScheduleMonotonic(86400000, std::move(critical));
    // A second pending task that is not critical; it must be dropped without hiding the report on
    // the first.
    engine_->ScheduleMonotonic(86400000, std::make_unique<TestTask>("other", Succeed));
    engine_->SignalShutdown();
    engine_->Shutdown();
    EXPECT_TRUE(
        recorder_.HasLog("2 System critical task(q1/QUARANTINE): aborted in pending state due to component "
                         "is being shutted down"));
    // The line saying that nothing critical was pending has to be absent, as the two reports
    // contradict each other.
    EXPECT_FALSE(
        recorder_.HasLog("0 Component is being shutted down with no any pending system critical tasks"));
}

// ---- Deferred and child tasks -----------------------------------------------------------

TEST_F(ExecutionSystemTest, DeferredTasksStartAfterTheirParentInCallOrder) {
    ASSERT_EQ(Post(std::make_unique<TestTask>("parent",
                                              [](TaskContext& context) -> TaskResult {
                                                  // Both have a delay of 0, so the order of the calls
                                                  // is the one thing that separates them.
                                                  context.Defer(0, std::make_unique<TestTask>("f1", Succeed));
                                                  context.Defer(0, std::make_unique<TestTask>("f2", Succeed));
                                                  return {StatusCode::Success, {}};
                                              }))
                  .status,
              StatusCode::Success);
    // f2 may end before f1 on its own thread, so what is compared below is when their activities
    // were made, not when they ended.
    ASSERT_TRUE(recorder_.WaitForEvent("completed f2 Success success"));
    const std::vector<std::string> events = recorder_.Events();
    // A line that is missing gives end(), which is not less than any position found, so a lost
    // first event fails the comparison.
    const auto at = [&](const std::string& line) { return std::find(events.begin(), events.end(), line); };
    EXPECT_LT(at("completed parent Success success"), at("emplace f1 Internal TEST -"));
    EXPECT_LT(at("emplace f1 Internal TEST -"), at("emplace f2 Internal TEST -"));
}

TEST_F(ExecutionSystemTest, LastTaskDuringShutdownDropsItsDeferredTasks) {
    Common::Event release(true, false);
    auto follower = std::make_shared<TaskProbe>();
    auto task = std::make_unique<TestTask>("last", [&](TaskContext& context) -> TaskResult {
        release.Wait();
        // Reached only once the shutdown has cancelled the task, so the follower is deferred when
        // nothing new may start.
        context.Defer(0, std::make_unique<TestTask>("follower", Succeed, std::nullopt, follower));
        return context.MakeCancelError();
    });
    task->onCancel = [&release] { release.Set(); };
    ASSERT_EQ(Post(std::move(task)).status, StatusCode::Success);
    engine_->SignalShutdown();
    engine_->Shutdown();
    // The engine owns the follower from the Defer call on and has to destroy it, not leave it in a
    // schedule that nobody serves.
    EXPECT_TRUE(follower->destroyed);
    EXPECT_EQ(follower->performCalls.load(), 0);
    EXPECT_TRUE(recorder_.EventsStartingWith("emplace follower").empty());
}

TEST_F(ExecutionSystemTest, ChildRunsAsItsOwnActivityWithTheParentsRunType) {
    for (ActivityRunType runType : {ActivityRunType::Internal, ActivityRunType::Requested}) {
        const std::string parentID = std::string("parent-") + RunTypeName(runType);
        const std::string childID = std::string("child-") + RunTypeName(runType);
        auto completion = std::make_shared<RecordingCompletion>();
        auto parent = std::make_unique<TestTask>(parentID, [childID](TaskContext& context) -> TaskResult {
            // The child's result comes back as a return value. The parent is free to ignore the
            // failure, and here it ends with Success all the same.
            TaskResult child = context.ExecuteChild(std::make_unique<TestTask>(
                childID,
                [](TaskContext&) -> TaskResult {
                    return {StatusCode::ErrorNotFound, COMMON_LOGIC_ERROR("child failed")};
                },
                "arc"));
            EXPECT_EQ(child.status, StatusCode::ErrorNotFound);
            EXPECT_EQ(child.error.ToCompactString(), "child failed");
            return {StatusCode::Success, {}};
        });
        ASSERT_EQ(Post(std::move(parent), runType, completion).status, StatusCode::Success);
        ASSERT_TRUE(completion->WaitDone());
        // The poster hears of the parent alone; the child's failure is found in the backend's
        // record.
        EXPECT_THAT(completion->Calls(), ElementsAre(parentID + " completed - Success success"));
        EXPECT_TRUE(recorder_.WaitForEvent("completed " + childID + " ErrorNotFound child failed"));
        const std::vector<std::string> emplaced = recorder_.EventsStartingWith("emplace " + childID);
        // Follows the rule for posted tasks: the engine makes the activity of an internal child
        // and leaves that of a requested one to the backend.
        if (runType == ActivityRunType::Internal) {
            EXPECT_THAT(emplaced, ElementsAre("emplace " + childID + " Internal TEST arc"));
        } else {
            EXPECT_TRUE(emplaced.empty());
        }
    }
}

TEST_F(ExecutionSystemTest, ChildThatCannotStartReturnsThePostingFailure) {
    Common::Event release(true, false);
    auto completion = std::make_shared<RecordingCompletion>();
    auto parent = std::make_unique<TestTask>("parent", [&release](TaskContext& context) -> TaskResult {
        // Wakes when the shutdown cancels the parent, so the child is certain to be posted too
        // late.
        release.Wait();
        return context.ExecuteChild(std::make_unique<TestTask>("child", Succeed));
    });
    parent->onCancel = [&release] { release.Set(); };
    ASSERT_EQ(Post(std::move(parent), ActivityRunType::Internal, completion).status, StatusCode::Success);
    engine_->SignalShutdown();
    engine_->Shutdown();
    // The parent hands on the child's result as its own, so the text is that of the refused post
    // and not the "has been aborted" text of a task ended by the shutdown.
    EXPECT_THAT(completion->Calls(),
                ElementsAre("parent completed - ErrorShutdown The system is shutting down"));
}

}  // namespace
}  // namespace Quarantine::Testing
