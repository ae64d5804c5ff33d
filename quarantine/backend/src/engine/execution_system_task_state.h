#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarantine/backend/async_completion.h"
#include "engine/execution_system.h"
#include "quarantine/backend/task.h"

namespace Quarantine {

class ExecutionEngine;

struct DeferredTask {
    uint64_t delayMilliseconds;
    std::unique_ptr<Task> task;
};

// The engine's record of one posted task: the context the task runs in and the action its
// poster cancels it through. Shared by the running map, the task's thread and the poster.
class TaskSharedState final : public TaskContext, public AsyncAction {
public:
    TaskSharedState(ExecutionEngine& engine, ActivityRunType runType, std::unique_ptr<Task> task);

    Task& GetTask() const { return *task_; }

    // Task::Perform with its log lines; every exception that leaves it becomes the result.
    TaskResult Run(const std::shared_ptr<AsyncCompletion>& completion) noexcept;
    // The shutdown's cancellation: true when it came first (before Cancel), and the caller
    // then calls CancelTask.
    bool MarkAbortedByShutdown();
    void CancelTask() { task_->Cancel(); }
    std::vector<DeferredTask> TakeDeferredTasks() { return std::move(deferred_); }

    // TaskContext
    bool IsCanceled() const override;
    TaskResult MakeCancelError() const override;
    void Log(int level, const std::string& text) override;
    void Defer(uint64_t delayMilliseconds, std::unique_ptr<Task> task) override;
    void ReportProgress(uint64_t done, uint64_t total) override;
    void OnProcessTerminated(const TerminatedProcessInfo& info) override;
    TaskResult ExecuteChild(std::unique_ptr<Task> task) override;
    std::unique_ptr<TaskQueueLock> LockTaskQueueByArchiveID(const std::string& archiveID) override;
    std::unique_ptr<TaskQueueLock> LockTaskQueueByFilePath(const std::string& path) override;

    // AsyncAction
    const std::string& GetActivityID() const override { return activityID_; }
    void Cancel() override;

private:
    enum : uint64_t { kNotCanceled = 0, kCanceled = 1, kAbortedByShutdown = 2 };

    TaskResult Perform(const std::shared_ptr<AsyncCompletion>& completion);
    bool ChangeCancelState(uint64_t state);

    const std::string activityID_;
    const std::string logPrefix_;
    const ActivityRunType runType_;
    const std::unique_ptr<Task> task_;
    ExecutionEngine& engine_;
    std::atomic<uint64_t> cancelState_{kNotCanceled};
    // Touched only on the task's thread.
    std::vector<DeferredTask> deferred_;
    AsyncCompletion* current_ = nullptr;
};

}  // namespace Quarantine
