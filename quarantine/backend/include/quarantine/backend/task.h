#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/non_copyable.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/status/status_result.h"
#include "quarantine/backend/terminated_process_info.h"

namespace Quarantine {

// What a task (and a child task) ends with: Success comes with an empty error.
using TaskResult = StatusResult;

// Thrown to unwind a task that was cancelled; a task converts it with
// TaskContext::MakeCancelError().
class CancelError : public std::logic_error {
public:
    CancelError() : std::logic_error("Cancel") {}
};

// Ownership of a task queue: destroying the object releases the queue.
class TaskQueueLock : public Common::NonCopyable {
public:
    virtual ~TaskQueueLock() = default;
};

class Task;

// The engine as a running task sees it. Valid only while Task::Perform runs.
class TaskContext : public Common::NonCopyable {
public:
    virtual ~TaskContext() = default;

    // True once the task was cancelled or aborted by the shutdown.
    virtual bool IsCanceled() const = 0;
    // ErrorCancel after a cancel request (or none), ErrorShutdown after the shutdown aborted
    // the task.
    virtual TaskResult MakeCancelError() const = 0;
    // Writes to the component log with the prefix "Task(<activity ID>/<name>): ".
    virtual void Log(int level, const std::string& text) = 0;
    // Schedules a follow-up task the given number of milliseconds after this task has
    // finished; follow-ups keep the order of the calls.
    virtual void Defer(uint64_t delayMilliseconds, std::unique_ptr<Task> task) = 0;
    // To the activity's progress record and the completion's OnProgress.
    virtual void ReportProgress(uint64_t done, uint64_t total) = 0;
    // To the completion's OnProcessTerminated.
    virtual void OnProcessTerminated(const TerminatedProcessInfo& info) = 0;
    // Runs another task as an activity of its own and waits for its result, or returns the
    // failure to start it.
    virtual TaskResult ExecuteChild(std::unique_ptr<Task> task) = 0;
    // Block until the caller owns the queue of the archive or of the file path; throw
    // CancelError when the engine shuts down meanwhile.
    virtual std::unique_ptr<TaskQueueLock> LockTaskQueueByArchiveID(const std::string& archiveID) = 0;
    virtual std::unique_ptr<TaskQueueLock> LockTaskQueueByFilePath(const std::string& path) = 0;
};

// One piece of asynchronous work, run once on a thread of its own by the execution engine.
class Task : public Common::NonCopyable {
public:
    virtual ~Task() = default;

    // A system-critical task still waiting in a schedule at shutdown is reported in the log.
    virtual bool IsTaskSystemCritical() const { return false; }
    // The activity ID the task runs under.
    virtual const std::string& GetTaskID() const = 0;
    virtual const std::optional<std::string>& GetArchiveID() const = 0;
    // The activity name.
    virtual const std::string& Describe() const = 0;
    virtual TaskResult Perform(TaskContext& context) = 0;
    // Called from another thread while Perform may run; a task that blocks on waits of its
    // own wakes them here.
    virtual void Cancel() {}
};

}  // namespace Quarantine
