/*
 * Runs one posted task and turns its outcome into a TaskResult, while serving as the context the
 * task calls back into. Run wraps Perform, which makes the completion current only while the task
 * itself performs, so that progress and process events reach it. Cancellation goes through one
 * atomic state that leaves kNotCanceled at most once; whichever of Cancel and
 * MarkAbortedByShutdown comes first decides the error MakeCancelError reports. Child tasks and
 * queue locks go through the engine, which must outlive this object and the locks it hands out.
 */
#include "engine/execution_system_task_state.h"

#include <exception>

#include "common/error.h"
#include "common/os_path.h"
#include "engine/execution_system_engine.h"
#include "log_levels.h"
#include "task_framework/completion_trap.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

// Holds one queue from construction to destruction.
class TaskQueueScopedLock final : public TaskQueueLock {
public:
    TaskQueueScopedLock(ExecutionSystem& engine, const std::string& activityID,
                        const std::string& activityName, std::string queueKey, const std::string& target)
        : engine_(engine), queueKey_(std::move(queueKey)) {
        // Uses the member, as the parameter has been moved from. If the call throws, the
        // destructor does not run and nothing is unlocked.
        engine_.LockTaskQueue(activityID, activityName, queueKey_, target);
    }
    ~TaskQueueScopedLock() override { engine_.UnlockTaskQueue(queueKey_); }

private:
    ExecutionSystem& engine_;
    const std::string queueKey_;
};

// Makes a completion current while the task performs.
class CurrentCompletion {
public:
    CurrentCompletion(AsyncCompletion*& current, AsyncCompletion* completion) : current_(current) {
        current_ = completion;
    }
    ~CurrentCompletion() { current_ = nullptr; }
    CurrentCompletion(const CurrentCompletion&) = delete;
    CurrentCompletion& operator=(const CurrentCompletion&) = delete;

private:
    AsyncCompletion*& current_;
};

}  // namespace

// The ID and log prefix are read from `task` before it is moved into task_. Members are
// initialized in declaration order, so task_ must stay declared after both.
TaskSharedState::TaskSharedState(ExecutionEngine& engine, ActivityRunType runType, std::unique_ptr<Task> task)
    : activityID_(task->GetTaskID()),
      logPrefix_("Task(" + activityID_ + "/" + task->Describe() + "): "),
      runType_(runType),
      task_(std::move(task)),
      engine_(engine) {}

TaskResult TaskSharedState::Run(const std::shared_ptr<AsyncCompletion>& completion) noexcept {
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    try {
        result = Perform(completion);
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, "completed with unhandled error: " + error.ToCompactString());
        result = {GetStatusCode(error), error};
    } catch (const CancelError&) {
        // A task that leaves by CancelError gets no completion line in the log here; the result
        // tells a cancel request from a shutdown.
        result = MakeCancelError();
    } catch (const std::exception& exception) {
        const Common::Error error = COMMON_LOGIC_ERROR(exception.what());
        Log(LOG_ERROR, "completed with unhandled error: " + error.ToCompactString());
        result = {StatusCode::ErrorInternal, error};
    } catch (...) {
        const Common::Error error = COMMON_LOGIC_ERROR("unknown exception");
        Log(LOG_ERROR, "completed with unhandled error: " + error.ToCompactString());
        result = {StatusCode::ErrorInternal, error};
    }
    return result;
}

TaskResult TaskSharedState::Perform(const std::shared_ptr<AsyncCompletion>& completion) {
    Log(LOG_INFO, "started");
    TaskResult result;
    {
        // A null completion leaves current_ null, and the callbacks then skip it. The scope ends
        // before the outcome is logged, and the pointer is cleared on an exception too.
        CurrentCompletion current(current_, completion.get());
        result = task_->Perform(*this);
    }
    if (result.status != StatusCode::Success) {
        Log(LOG_ERROR, "completed with status '" + ConvertStatusCodeToText(result.status) +
                           "': " + result.error.ToCompactString());
    } else {
        Log(LOG_INFO, "completed successfully");
    }
    return result;
}

void TaskSharedState::Cancel() {
    // The state changes before the task is told, so a task that then checks IsCanceled already
    // sees true. A second Cancel, or one after the shutdown's mark, does nothing.
    if (ChangeCancelState(kCanceled)) {
        task_->Cancel();
        engine_.StartCancelledWaitingTask(*this);
    }
}

bool TaskSharedState::MarkAbortedByShutdown() { return ChangeCancelState(kAbortedByShutdown); }

// Succeeds only from kNotCanceled: after Cancel has stored 1, the shutdown's attempt to store 2
// fails and returns false, and the error stays ErrorCancel.
bool TaskSharedState::ChangeCancelState(uint64_t state) {
    uint64_t expected = kNotCanceled;
    return cancelState_.compare_exchange_strong(expected, state);
}

bool TaskSharedState::IsCanceled() const { return cancelState_.load() != kNotCanceled; }

TaskResult TaskSharedState::MakeCancelError() const {
    if (cancelState_.load() == kAbortedByShutdown) {
        return {StatusCode::ErrorShutdown,
                SetStatusCode(StatusCode::ErrorShutdown,
                              COMMON_LOGIC_ERROR("Activity '" + activityID_ +
                                                 "' has been aborted due to system shutdown"))};
    }
    // Also the answer while the state is still kNotCanceled, as when a task throws CancelError by
    // itself.
    return {StatusCode::ErrorCancel,
            SetStatusCode(StatusCode::ErrorCancel,
                          COMMON_LOGIC_ERROR("Activity '" + activityID_ + "' has been cancelled"))};
}

void TaskSharedState::Log(int level, const std::string& text) { engine_.Log(level, logPrefix_ + text); }

void TaskSharedState::Defer(uint64_t delayMilliseconds, std::unique_ptr<Task> task) {
    deferred_.push_back({delayMilliseconds, std::move(task)});
}

void TaskSharedState::ReportProgress(uint64_t done, uint64_t total) {
    engine_.ReportProgress(activityID_, done, total);
    if (current_ != nullptr) {
        current_->OnProgress(activityID_, done, total);
    }
}

void TaskSharedState::OnProcessTerminated(const TerminatedProcessInfo& info) {
    if (current_ != nullptr) {
        current_->OnProcessTerminated(activityID_, info);
    }
}

// Blocks the calling task until the child's completion arrives. When the post does not succeed,
// its error is returned without waiting.
TaskResult TaskSharedState::ExecuteChild(std::unique_ptr<Task> task) {
    auto trap = std::make_shared<CompletionTrap>();
    PostResult posted = engine_.Post(runType_, std::move(task), trap);
    if (posted.status != StatusCode::Success) {
        return {posted.status, posted.error};
    }
    return trap->Wait();
}

std::unique_ptr<TaskQueueLock> TaskSharedState::LockTaskQueueByArchiveID(const std::string& archiveID) {
    // The prefix keeps archive keys apart from path keys: ID 42 becomes archive:42, used both as
    // key and as target.
    const std::string key = "archive:" + archiveID;
    return std::make_unique<TaskQueueScopedLock>(engine_, activityID_, task_->Describe(), key, key);
}

std::unique_ptr<TaskQueueLock> TaskSharedState::LockTaskQueueByFilePath(const std::string& path) {
    // Paths are compared as they are on this platform: no case folding.
    const std::string key = "path:" + Common::AbsPathOptional(path, std::string());
    // The key holds the absolute form, while the target stays the path as the caller gave it.
    return std::make_unique<TaskQueueScopedLock>(engine_, activityID_, task_->Describe(), key, path);
}

}  // namespace Quarantine
