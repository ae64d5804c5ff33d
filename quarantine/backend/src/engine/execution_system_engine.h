#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/event_condvar.h"
#include "common/mutex.h"
#include "common/non_copyable.h"
#include "common/os_time.h"
#include "common/thread.h"
#include "common/thread_annotations.h"
#include "engine/execution_system.h"
#include "engine/execution_system_schedule.h"
#include "task_framework/wallclock_timer.h"

namespace Quarantine {

class TaskSharedState;

// One queue in use; its holder and its waiters share it.
struct TaskQueueGuard : Common::NonCopyable {
    // Auto-reset and created set: each setting lets one task in.
    Common::Event gate{false, true};
    // Holders and waiters; changed only under the queue mutex, so that the guard is erased
    // exactly when nobody uses it.
    uint64_t users = 0;
};

struct ExecutionScheduleMonotonic {
    uint64_t due;  // milliseconds of the monotonic clock
    std::unique_ptr<Task> task;
};

class ExecutionEngine final : public ExecutionSystem {
public:
    explicit ExecutionEngine(const ExecutionSystemSetup& setup);
    // Cancels what still runs and waits for it, so that no thread outlives the engine.
    ~ExecutionEngine() override;

    void ScheduleMonotonic(uint64_t delayMilliseconds, std::unique_ptr<Task> task) override;
    void ScheduleWallClock(const Common::TimeValue& when, std::unique_ptr<Task> task) override;
    void ScheduleWallClockForArchive(const Common::TimeValue& when, const std::string& archiveID,
                                     ArchiveTaskMaker makeTask) override;
    void ScheduleWallClockForArchives(std::vector<ArchiveDeadline> deadlines,
                                      const ArchiveTaskMaker& makeTask) override;
    PostResult Post(ActivityRunType runType, std::unique_ptr<Task> task,
                    std::shared_ptr<AsyncCompletion> completion) override;
    void ReportProgress(const std::string& activityID, uint64_t done, uint64_t total) override;
    void CancelScheduledTasksByArchiveID(const std::set<std::string>& archiveIDs) override;
    void LockTaskQueue(const std::string& activityID, const std::string& activityName,
                       const std::string& queueKey, const std::string& target) override;
    void UnlockTaskQueue(const std::string& queueKey) override;
    void SignalShutdown() override;
    void Shutdown() override;

private:
    struct TaskThreadStart;
    // A requested task accepted while MOST_REQUESTED_TASKS_RUNNING others run.
    struct WaitingTask {
        std::shared_ptr<TaskSharedState> state;
        std::shared_ptr<AsyncCompletion> completion;
        // Why its thread could not be made, once that failed.
        Common::Error failure;
    };

    void Log(int level, const std::string& text) noexcept;
    // Runs one of the backend's callbacks; what it throws is logged, never passed on, so
    // that a task thread always gets to its end. The callbacks take the backend's own
    // locks, so no engine mutex is held for them.
    template <typename Callback>
    void Notify(const char* callbackName, const std::string& activityID, Callback&& callback) noexcept
        LOCKS_EXCLUDED(runningMutex_, scheduleMutex_, timerMutex_, queueMutex_);

    PostResult Refuse(StatusCode status, Common::Error error);
    void StartTaskThread(TaskThreadStart& start) EXCLUSIVE_LOCKS_REQUIRED(runningMutex_);
    // Gives a waiting task, still in line or just taken out, its thread; the failure, if any.
    std::optional<Common::Error> StartWaitingTask(const WaitingTask& waiting, bool takesPlace)
        EXCLUSIVE_LOCKS_REQUIRED(runningMutex_);
    // Gives threads to the first waiting tasks while places are free; returns those whose
    // thread could not be made, taken out of the line, for the caller to end outside the lock.
    std::vector<WaitingTask> StartWaitingTasks() EXCLUSIVE_LOCKS_REQUIRED(runningMutex_);
    // A waiting task that was cancelled gets its thread at once, outside the places (it will
    // not do its work), so that it ends promptly; a no-op for a task not waiting.
    void StartCancelledWaitingTask(const TaskSharedState& state) LOCKS_EXCLUDED(runningMutex_);
    void RunTaskThread(TaskThreadStart& start) noexcept;
    void CompleteTask(const std::shared_ptr<TaskSharedState>& state,
                      const std::shared_ptr<AsyncCompletion>& completion, bool waited);
    // Reports the result and lets go of the activity ID.
    void EndTask(TaskSharedState& state, AsyncCompletion& completion,
                 const std::optional<std::string>& archiveID, const TaskResult& result)
        LOCKS_EXCLUDED(runningMutex_);
    // The last act of a task thread: it hands its handle over to be joined, and its place
    // among the requested tasks, when it held one, to the next waiting task.
    void TaskThreadFinished(std::list<Common::Thread>::iterator self, bool heldRequestedPlace) noexcept
        LOCKS_EXCLUDED(runningMutex_);
    // The last act of a task thread: its handle goes among the ended ones, to be joined.
    void RetireTaskThread(std::list<Common::Thread>::iterator self) noexcept
        EXCLUSIVE_LOCKS_REQUIRED(runningMutex_);
    // Joins the ended task threads and counts their end; whether there were any.
    bool JoinEndedTaskThreads() noexcept LOCKS_EXCLUDED(runningMutex_);
    // The last act of every thread of the engine.
    void CountThreadEnd() noexcept EXCLUSIVE_LOCKS_REQUIRED(runningMutex_);

    void RunTimeoutService() noexcept;
    void WaitForTimer(const std::optional<Common::TimeValue>& alarm, uint32_t timeout) noexcept;
    std::vector<PendingTask> CollectDueTasks(std::optional<Common::TimeValue>& alarm, uint32_t& timeout)
        EXCLUSIVE_LOCKS_REQUIRED(timerMutex_);
    // Makes a task that was scheduled unmade; logs the failure and gives none.
    std::unique_ptr<Task> MakeDueTask(PendingTask& pending) noexcept;
    void AddWallClock(const Common::TimeValue& when, PendingTask task);
    void DropScheduledTasks();
    void WakeTimeoutService();

    // What Shutdown does before it waits: refuse new tasks, send queue waiters away and
    // end the timeout service.
    void StopAccepting();
    void OpenQueueGates();

    const ExecutionSystemSetup setup_;

    std::atomic<uint64_t> shutdown_{0};

    Common::PlainMutex runningMutex_;
    std::map<std::string, std::shared_ptr<TaskSharedState>> running_ GUARDED_BY(runningMutex_);
    // IDs between their duplicate check and their entry in running_.
    std::set<std::string> starting_ GUARDED_BY(runningMutex_);
    bool waitingForRunningTasks_ GUARDED_BY(runningMutex_) = false;
    // Task threads until joined, and the timeout service; Shutdown waits until it is 0.
    uint64_t liveThreads_ GUARDED_BY(runningMutex_) = 0;
    // Waited for with runningMutex_.
    std::condition_variable allThreadsFinished_;
    // Requested tasks launched from outside the engine's threads whose threads have not ended:
    // each holds its archive's buffers and its thread, so a batch of thousands launched at
    // once would otherwise hold them thousands of times. Beyond MOST_REQUESTED_TASKS_RUNNING
    // they wait in line, in launch order, and each ending one starts the next. They are in
    // running_ as well. Not empty only while requested task threads live, which start them or
    // end them before they count their own end: Shutdown's wait covers them.
    uint64_t requestedTasks_ GUARDED_BY(runningMutex_) = 0;
    std::list<WaitingTask> waitingTasks_ GUARDED_BY(runningMutex_);
    // Task threads still at work, and those done with it but not joined yet. A thread past
    // its last act still runs its thread-exit code, where libraries free what they keep per
    // thread (OpenSSL its random generators): only a join tells that it is over. They count
    // in liveThreads_ until joined.
    std::list<Common::Thread> taskThreads_ GUARDED_BY(runningMutex_);
    std::list<Common::Thread> endedTaskThreads_ GUARDED_BY(runningMutex_);

    Common::PlainMutex scheduleMutex_;
    std::list<ExecutionScheduleMonotonic> monotonicSchedule_ GUARDED_BY(scheduleMutex_);
    WallClockSchedule wallClockSchedule_ GUARDED_BY(scheduleMutex_);

    // Wakes of timer_ happen under it, one at a time, and never between the timeout
    // service's look at the shutdown flag and its collection of due tasks. The service
    // waits on timer_ without it.
    Common::PlainMutex timerMutex_ ACQUIRED_BEFORE(scheduleMutex_);
    const std::unique_ptr<WallClockTimer> timer_;

    Common::PlainMutex queueMutex_;
    std::map<std::string, std::shared_ptr<TaskQueueGuard>> queues_ GUARDED_BY(queueMutex_);

    Common::Thread timeoutService_;
    std::once_flag timeoutServiceJoined_;

    friend class TaskSharedState;
};

}  // namespace Quarantine
