#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include "common/error.h"
#include "engine/execution_system_engine.h"
#include "engine/execution_system_task_state.h"
#include "log_levels.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

constexpr uint32_t kLongestWait = std::numeric_limits<uint32_t>::max();

uint32_t ClampWait(uint64_t milliseconds) {
    return static_cast<uint32_t>(std::min<uint64_t>(milliseconds, kLongestWait));
}

Common::Error ErrorFromException(std::exception_ptr exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::exception& other) {
        return COMMON_LOGIC_ERROR(other.what());
    } catch (...) {
        return COMMON_LOGIC_ERROR("unknown exception");
    }
}

// Why a task could not start: the system refused its thread (most often a limit of threads or
// of memory), with the system's reason.
Common::Error ThreadRefusal(std::exception_ptr exception) {
    return COMMON_LOGIC_ERROR("no thread could be started for the task: " +
                              ErrorFromException(exception).ToCompactString());
}

// Set on the engine's task threads: a launch from one of them never waits for its turn, as
// the turn it would wait for may be its own.
thread_local bool onTaskThread = false;

}  // namespace

// What the poster hands to a new task thread; valid until the thread sets `started`.
struct ExecutionEngine::TaskThreadStart {
    std::shared_ptr<TaskSharedState> state;
    std::shared_ptr<AsyncCompletion> completion;
    std::list<Common::Thread>::iterator thread;
    // Counted in requestedTasks_ while the thread lives.
    bool holdsRequestedPlace = false;
    // It waited for its turn: a cancellation meanwhile means its work never starts.
    bool waited = false;
    Common::Event started{true, false};
};

ExecutionEngine::ExecutionEngine(const ExecutionSystemSetup& setup)
    : setup_(setup), timer_(CreateWallClockTimer()) {
    liveThreads_ = 1;
    timeoutService_ = Common::CreateThread("quarantine.svc", 0, [this] { RunTimeoutService(); });
}

ExecutionEngine::~ExecutionEngine() {
    SignalShutdown();
    Shutdown();
}

void ExecutionEngine::Log(int level, const std::string& text) noexcept {
    try {
        setup_.logger(level, text);
    } catch (...) {
        // Nowhere left to report it.
    }
}

template <typename Callback>
void ExecutionEngine::Notify(const char* callbackName, const std::string& activityID,
                             Callback&& callback) noexcept {
    try {
        callback();
    } catch (...) {
        Log(LOG_ERROR, std::string(callbackName) + " failed for activity '" + activityID +
                           "': " + ErrorFromException(std::current_exception()).ToCompactString());
    }
}

// ---- Scheduling -------------------------------------------------------------------------

void ExecutionEngine::ScheduleMonotonic(uint64_t delayMilliseconds, std::unique_ptr<Task> task) {
    {
        Common::PlainMutexLock lock(scheduleMutex_);
        const uint64_t now = Common::GetMonotonicTimeInMilliseconds();
        const uint64_t due = delayMilliseconds > std::numeric_limits<uint64_t>::max() - now
                                 ? std::numeric_limits<uint64_t>::max()
                                 : now + delayMilliseconds;
        const auto later =
            std::find_if(monotonicSchedule_.begin(), monotonicSchedule_.end(),
                         [due](const ExecutionScheduleMonotonic& entry) { return entry.due > due; });
        monotonicSchedule_.insert(later, ExecutionScheduleMonotonic{due, std::move(task)});
    }
    WakeTimeoutService();
}

void ExecutionEngine::ScheduleWallClock(const Common::TimeValue& when, std::unique_ptr<Task> task) {
    AddWallClock(when, PendingTask(std::move(task)));
}

void ExecutionEngine::ScheduleWallClockForArchive(const Common::TimeValue& when, const std::string& archiveID,
                                                  ArchiveTaskMaker makeTask) {
    AddWallClock(when, PendingTask(archiveID, std::move(makeTask)));
}

void ExecutionEngine::ScheduleWallClockForArchives(std::vector<ArchiveDeadline> deadlines,
                                                   const ArchiveTaskMaker& makeTask) {
    bool earliest = false;
    {
        Common::PlainMutexLock lock(scheduleMutex_);
        earliest = wallClockSchedule_.AddAll(std::move(deadlines), makeTask);
    }
    if (earliest) {
        WakeTimeoutService();
    }
}

void ExecutionEngine::AddWallClock(const Common::TimeValue& when, PendingTask task) {
    bool earliest = false;
    {
        Common::PlainMutexLock lock(scheduleMutex_);
        earliest = wallClockSchedule_.Add(when, std::move(task));
    }
    // The timeout service sleeps until the earliest entry; waking it for a later one would
    // only re-arm the same alarm, once for every archive scheduled at start.
    if (earliest) {
        WakeTimeoutService();
    }
}

void ExecutionEngine::CancelScheduledTasksByArchiveID(const std::set<std::string>& archiveIDs) {
    if (archiveIDs.empty()) {
        return;
    }
    std::vector<PendingTask> dropped;
    {
        Common::PlainMutexLock lock(scheduleMutex_);
        for (auto entry = monotonicSchedule_.begin(); entry != monotonicSchedule_.end();) {
            const std::optional<std::string>& archiveID = entry->task->GetArchiveID();
            if (archiveID && archiveIDs.count(*archiveID) != 0) {
                dropped.emplace_back(std::move(entry->task));
                entry = monotonicSchedule_.erase(entry);
            } else {
                ++entry;
            }
        }
        wallClockSchedule_.TakeArchives(archiveIDs, dropped);
    }
    // The tasks are destroyed here, outside the lock.
}

void ExecutionEngine::WakeTimeoutService() {
    Common::PlainMutexLock lock(timerMutex_);
    timer_->ResetAndWake();
}

// ---- Timeout service --------------------------------------------------------------------

void ExecutionEngine::RunTimeoutService() noexcept {
    std::optional<Common::TimeValue> alarm;
    uint32_t timeout = kLongestWait;
    for (;;) {
        WaitForTimer(alarm, timeout);
        std::vector<PendingTask> due;
        {
            Common::PlainMutexLock lock(timerMutex_);
            if (shutdown_.load() != 0) {
                break;
            }
            due = CollectDueTasks(alarm, timeout);
        }
        // Making and posting run the backend's code, so no engine lock is held for them.
        for (PendingTask& pending : due) {
            std::unique_ptr<Task> task = MakeDueTask(pending);
            if (task) {
                Post(ActivityRunType::Internal, std::move(task), std::make_shared<NullAsyncCompletion>());
            }
        }
    }
    DropScheduledTasks();
    Common::PlainMutexLock lock(runningMutex_);
    CountThreadEnd();
}

void ExecutionEngine::WaitForTimer(const std::optional<Common::TimeValue>& alarm, uint32_t timeout) noexcept {
    if (alarm) {
        try {
            timer_->SetAlarmAndWaitWithTimeout(*alarm, timeout);
            return;
        } catch (const Common::Error& error) {
            Log(LOG_ERROR, "Failed to set the wall-clock alarm: " + error.ToCompactString());
        }
    }
    timer_->WaitWitoutAlarmWithTimeout(timeout);
}

std::vector<PendingTask> ExecutionEngine::CollectDueTasks(std::optional<Common::TimeValue>& alarm,
                                                         uint32_t& timeout) {
    timeout = kLongestWait;
    std::vector<PendingTask> due;
    Common::PlainMutexLock lock(scheduleMutex_);
    const uint64_t now = Common::GetMonotonicTimeInMilliseconds();
    const Common::TimeValue utcNow = Common::TimeNowUtc();
    while (!monotonicSchedule_.empty()) {
        ExecutionScheduleMonotonic& head = monotonicSchedule_.front();
        if (head.due > now) {
            timeout = ClampWait(head.due - now);
            break;
        }
        due.emplace_back(std::move(head.task));
        monotonicSchedule_.pop_front();
    }
    alarm = wallClockSchedule_.TakeDue(utcNow, due);
    return due;
}

std::unique_ptr<Task> ExecutionEngine::MakeDueTask(PendingTask& pending) noexcept {
    Common::Error failure;
    try {
        std::unique_ptr<Task> task = pending.Take();
        if (task) {
            return task;
        }
        failure = COMMON_LOGIC_ERROR("no task was made");
    } catch (...) {
        failure = ErrorFromException(std::current_exception());
    }
    Log(LOG_ERROR, "Failed to make the scheduled task of archive '" + pending.ArchiveID().value_or("") +
                       "': " + failure.ToCompactString());
    return nullptr;
}

void ExecutionEngine::DropScheduledTasks() {
    std::vector<PendingTask> pending;
    {
        Common::PlainMutexLock lock(scheduleMutex_);
        for (ExecutionScheduleMonotonic& entry : monotonicSchedule_) {
            pending.emplace_back(std::move(entry.task));
        }
        monotonicSchedule_.clear();
        wallClockSchedule_.TakeAll(pending);
    }
    // Tasks scheduled unmade are never system critical; the rest go with `pending`.
    bool critical = false;
    for (const PendingTask& entry : pending) {
        const Task* task = entry.Built();
        if (task && task->IsTaskSystemCritical()) {
            critical = true;
            Log(LOG_ERROR, "System critical task(" + task->GetTaskID() + "/" + task->Describe() +
                               "): aborted in pending state due to component is being shutted down");
        }
    }
    if (!critical) {
        Log(LOG_INFO, "Component is being shutted down with no any pending system critical tasks");
    }
}

// ---- Posting and task threads -----------------------------------------------------------

PostResult ExecutionEngine::Refuse(StatusCode status, Common::Error error) {
    return PostResult{{status, std::move(error)}, nullptr};
}

PostResult ExecutionEngine::Post(ActivityRunType runType, std::unique_ptr<Task> task,
                                 std::shared_ptr<AsyncCompletion> completion) {
    // Ended threads are joined here, so that they do not pile up while the engine runs.
    JoinEndedTaskThreads();
    const std::string activityID = task->GetTaskID();
    const std::string name = task->Describe();
    const bool ownsActivity = runType != ActivityRunType::Requested;
    const bool takesTurn = runType == ActivityRunType::Requested && !onTaskThread;
    TaskThreadStart start;
    start.state = std::make_shared<TaskSharedState>(*this, runType, std::move(task));
    start.completion = completion ? std::move(completion) : std::make_shared<NullAsyncCompletion>();

    // The ID is claimed before the activity is made, so that a duplicate neither makes nor
    // erases the activity of the task that runs under it.
    {
        Common::PlainMutexLock lock(runningMutex_);
        if (running_.count(activityID) != 0 || !starting_.insert(activityID).second) {
            return Refuse(StatusCode::ErrorInternal,
                          COMMON_LOGIC_ERROR("duplicated activity ID: " + activityID));
        }
    }
    if (ownsActivity) {
        Notify("emplaceNewActivity", activityID, [&] {
            setup_.emplaceNewActivity(
                NewActivityRequest{activityID, runType, name, start.state->GetTask().GetArchiveID()});
        });
    }

    Common::PlainMutexLock lock(runningMutex_);
    starting_.erase(activityID);
    if (shutdown_.load() != 0) {
        lock.Unlock();
        if (ownsActivity) {
            Notify("eraseActivity", activityID, [&] { setup_.eraseActivity(activityID); });
        }
        return Refuse(StatusCode::ErrorShutdown, COMMON_LOGIC_ERROR("The system is shutting down"));
    }
    running_.emplace(activityID, start.state);
    if (takesTurn && (requestedTasks_ >= MOST_REQUESTED_TASKS_RUNNING || !waitingTasks_.empty())) {
        waitingTasks_.push_back(WaitingTask{start.state, std::move(start.completion), Common::Error()});
        Log(LOG_INFO, "Accepted execution for activity: " + activityID + ", waiting for its turn to start");
        return PostResult{{StatusCode::Success, Common::Error()}, start.state};
    }
    start.holdsRequestedPlace = takesTurn;
    try {
        StartTaskThread(start);
    } catch (...) {
        Log(LOG_ERROR, "Failed to spawn execution thread for activity: " + activityID);
        running_.erase(activityID);
        lock.Unlock();
        if (ownsActivity) {
            Notify("eraseActivity", activityID, [&] { setup_.eraseActivity(activityID); });
        }
        return Refuse(StatusCode::ErrorInternal, ThreadRefusal(std::current_exception()));
    }
    Log(LOG_INFO, "Accepted execution for activity: " + activityID);
    return PostResult{{StatusCode::Success, Common::Error()}, start.state};
}

// The new thread takes its place in taskThreads_ before it starts: it cannot leave it before
// the handle is there, as that needs the mutex. Returns once the thread has taken over.
void ExecutionEngine::StartTaskThread(TaskThreadStart& start) {
    start.thread = taskThreads_.emplace(taskThreads_.end());
    ++liveThreads_;
    try {
        *start.thread = Common::CreateThread("quarantine.task", 0, [this, &start] { RunTaskThread(start); });
    } catch (...) {
        --liveThreads_;
        taskThreads_.erase(start.thread);
        throw;
    }
    if (start.holdsRequestedPlace) {
        ++requestedTasks_;
    }
    start.started.Wait();
}

std::optional<Common::Error> ExecutionEngine::StartWaitingTask(const WaitingTask& waiting, bool takesPlace) {
    TaskThreadStart start;
    start.state = waiting.state;
    start.completion = waiting.completion;
    start.holdsRequestedPlace = takesPlace;
    start.waited = true;
    try {
        StartTaskThread(start);
    } catch (...) {
        Log(LOG_ERROR, "Failed to spawn execution thread for activity: " + waiting.state->GetActivityID());
        return ThreadRefusal(std::current_exception());
    }
    return std::nullopt;
}

std::vector<ExecutionEngine::WaitingTask> ExecutionEngine::StartWaitingTasks() {
    std::vector<WaitingTask> unstarted;
    while (requestedTasks_ < MOST_REQUESTED_TASKS_RUNNING && !waitingTasks_.empty()) {
        WaitingTask next = std::move(waitingTasks_.front());
        waitingTasks_.pop_front();
        if (std::optional<Common::Error> failure = StartWaitingTask(next, true)) {
            next.failure = std::move(*failure);
            unstarted.push_back(std::move(next));
        }
    }
    return unstarted;
}

void ExecutionEngine::StartCancelledWaitingTask(const TaskSharedState& state) {
    Common::PlainMutexLock lock(runningMutex_);
    const auto found =
        std::find_if(waitingTasks_.begin(), waitingTasks_.end(),
                     [&state](const WaitingTask& waiting) { return waiting.state.get() == &state; });
    // Without a thread it stays in line and reports the cancellation when its turn comes.
    if (found != waitingTasks_.end() && !StartWaitingTask(*found, false)) {
        waitingTasks_.erase(found);
    }
}

void ExecutionEngine::RunTaskThread(TaskThreadStart& start) noexcept {
    onTaskThread = true;
    const std::list<Common::Thread>::iterator self = start.thread;
    const bool heldRequestedPlace = start.holdsRequestedPlace;
    {
        std::shared_ptr<TaskSharedState> state = start.state;
        std::shared_ptr<AsyncCompletion> completion = start.completion;
        const bool waited = start.waited;
        Log(LOG_INFO, "Accepting execution for activity: " + state->GetActivityID());
        start.started.Set();  // from here on the poster's frame may be gone
        CompleteTask(state, completion, waited);
    }
    TaskThreadFinished(self, heldRequestedPlace);
}

void ExecutionEngine::CompleteTask(const std::shared_ptr<TaskSharedState>& state,
                                   const std::shared_ptr<AsyncCompletion>& completion, bool waited) {
    const std::string& activityID = state->GetActivityID();
    const std::optional<std::string> archiveID = state->GetTask().GetArchiveID();
    Notify("setActivityRunning", activityID, [&] { setup_.setActivityRunning(activityID); });
    // Cancelled, or aborted by the shutdown, while it waited for its turn: its work never
    // starts, and its activity ends as that of a task cancelled as it started.
    if (waited && state->IsCanceled()) {
        state->Log(LOG_INFO, "cancelled before its turn to start came");
        EndTask(*state, *completion, archiveID, state->MakeCancelError());
        return;
    }
    EndTask(*state, *completion, archiveID, state->Run(completion));
}

void ExecutionEngine::EndTask(TaskSharedState& state, AsyncCompletion& completion,
                              const std::optional<std::string>& archiveID, const TaskResult& result) {
    const std::string& activityID = state.GetActivityID();
    Notify("setActivityCompleted", activityID,
           [&] { setup_.setActivityCompleted(activityID, result.status, result.error); });
    Notify("AsyncCompletion::Completed", activityID,
           [&] { completion.Completed(activityID, archiveID, result.status, result.error); });

    std::vector<DeferredTask> deferred = state.TakeDeferredTasks();
    bool lastDuringShutdown = false;
    {
        Common::PlainMutexLock lock(runningMutex_);
        running_.erase(activityID);
        lastDuringShutdown = waitingForRunningTasks_ && running_.empty();
    }
    if (!lastDuringShutdown) {
        for (DeferredTask& follower : deferred) {
            ScheduleMonotonic(follower.delayMilliseconds, std::move(follower.task));
        }
    }
}

void ExecutionEngine::TaskThreadFinished(std::list<Common::Thread>::iterator self,
                                         bool heldRequestedPlace) noexcept {
    std::vector<WaitingTask> unstarted;
    {
        Common::PlainMutexLock lock(runningMutex_);
        if (heldRequestedPlace) {
            --requestedTasks_;
            unstarted = StartWaitingTasks();
        }
        if (unstarted.empty()) {
            RetireTaskThread(self);
            return;
        }
    }
    // Accepted, so their completions hear of the failure; this thread counts until they have.
    for (WaitingTask& waiting : unstarted) {
        EndTask(*waiting.state, *waiting.completion, waiting.state->GetTask().GetArchiveID(),
                TaskResult{StatusCode::ErrorInternal, waiting.failure});
    }
    Common::PlainMutexLock lock(runningMutex_);
    RetireTaskThread(self);
}

void ExecutionEngine::RetireTaskThread(std::list<Common::Thread>::iterator self) noexcept {
    endedTaskThreads_.splice(endedTaskThreads_.end(), taskThreads_, self);
    // It still counts among the live threads until it is joined; a Shutdown may be waiting to
    // join it.
    allThreadsFinished_.notify_all();
}

bool ExecutionEngine::JoinEndedTaskThreads() noexcept {
    std::list<Common::Thread> ended;
    {
        Common::PlainMutexLock lock(runningMutex_);
        ended.swap(endedTaskThreads_);
    }
    if (ended.empty()) {
        return false;
    }
    // Never under the lock: a thread that is joined may not wait for it.
    const uint64_t count = ended.size();
    ended.clear();
    Common::PlainMutexLock lock(runningMutex_);
    for (uint64_t i = 0; i < count; ++i) {
        CountThreadEnd();
    }
    return true;
}

void ExecutionEngine::CountThreadEnd() noexcept {
    if (--liveThreads_ == 0) {
        allThreadsFinished_.notify_all();
    }
}

void ExecutionEngine::ReportProgress(const std::string& activityID, uint64_t done, uint64_t total) {
    Notify("setActivityProgress", activityID, [&] { setup_.setActivityProgress(activityID, done, total); });
}

// ---- Task queues ------------------------------------------------------------------------

void ExecutionEngine::LockTaskQueue(const std::string& activityID, const std::string&,
                                    const std::string& queueKey, const std::string&) {
    std::shared_ptr<TaskQueueGuard> guard;
    {
        Common::PlainMutexLock lock(queueMutex_);
        auto found = queues_.find(queueKey);
        if (found == queues_.end()) {
            found = queues_.emplace(queueKey, std::make_shared<TaskQueueGuard>()).first;
        }
        guard = found->second;
        ++guard->users;
    }
    Log(LOG_INFO, "Tasks queue '" + queueKey + "' is being locked for activity '" + activityID + "' ...");
    guard->gate.Wait();
    if (shutdown_.load() != 0) {
        {
            Common::PlainMutexLock lock(queueMutex_);
            if (--guard->users == 0) {
                queues_.erase(queueKey);
            } else {
                // The gate lets one task through per setting: hand it on so that every other
                // waiter leaves as well.
                guard->gate.Set();
            }
        }
        throw CancelError();
    }
    Log(LOG_INFO, "Tasks queue '" + queueKey + "' is now locked by activity '" + activityID + "'");
}

void ExecutionEngine::UnlockTaskQueue(const std::string& queueKey) {
    {
        Common::PlainMutexLock lock(queueMutex_);
        const auto found = queues_.find(queueKey);
        if (found == queues_.end()) {
            return;
        }
        found->second->gate.Set();
        if (--found->second->users == 0) {
            queues_.erase(found);
        }
    }
    Log(LOG_INFO, "Tasks queue '" + queueKey + "' is now unlocked");
}

// ---- Shutdown ---------------------------------------------------------------------------

void ExecutionEngine::StopAccepting() {
    {
        Common::PlainMutexLock lock(runningMutex_);
        // Shutdown alone lets running tasks finish, but no waiting one starts its work.
        for (const WaitingTask& waiting : waitingTasks_) {
            waiting.state->MarkAbortedByShutdown();
        }
        shutdown_.exchange(1);
    }
    OpenQueueGates();
    WakeTimeoutService();
}

void ExecutionEngine::OpenQueueGates() {
    Common::PlainMutexLock lock(queueMutex_);
    for (auto& queue : queues_) {
        queue.second->gate.Set();
    }
}

void ExecutionEngine::SignalShutdown() {
    std::vector<std::shared_ptr<TaskSharedState>> aborted;
    {
        Common::PlainMutexLock lock(runningMutex_);
        // Running tasks are marked before the flag is raised, so that a task sent away from
        // a queue, which only sees the flag, reports the shutdown and not a plain
        // cancellation. No task can join the map in between: posting checks the flag under
        // this lock. Tasks waiting for their turn are in the map too: when their turn comes
        // they end with the shutdown's result without starting their work.
        for (auto& entry : running_) {
            if (entry.second->MarkAbortedByShutdown()) {
                aborted.push_back(entry.second);
            }
        }
        waitingForRunningTasks_ = !running_.empty();
        shutdown_.exchange(1);
    }
    // Task::Cancel is the task's code and may take locks of its own: no engine lock is held.
    for (const std::shared_ptr<TaskSharedState>& state : aborted) {
        state->CancelTask();
    }
    OpenQueueGates();
    WakeTimeoutService();
}

void ExecutionEngine::Shutdown() {
    StopAccepting();
    // Ended task threads count as live until joined, so that a second caller, or one that
    // another caller's join outruns, does not return before them either.
    for (;;) {
        if (JoinEndedTaskThreads()) {
            continue;
        }
        Common::PlainMutexLock lock(runningMutex_);
        if (liveThreads_ == 0) {
            break;
        }
        if (endedTaskThreads_.empty()) {
            lock.Wait(allThreadsFinished_);
        }
    }
    // The service has counted its end, its last use of the engine; a second caller waits here
    // for the first one's join.
    std::call_once(timeoutServiceJoined_, [this] {
        try {
            timeoutService_.Join();
        } catch (const Common::Error& error) {
            Log(LOG_ERROR, "Failed to join timeout service: " + error.ToCompactString());
        }
    });
}

std::unique_ptr<ExecutionSystem> CreateExecutionSystem(const ExecutionSystemSetup& setup) {
    return std::make_unique<ExecutionEngine>(setup);
}

}  // namespace Quarantine
