#pragma once

#include <cstdint>

#include "quarantine/backend/task.h"
#include "quarantine/core/progress_report.h"

namespace Quarantine {

// Hands the archive core's progress to the running task's context. This is where a cancel
// request interrupts a backup, restore or hash: OnProgress throws CancelError.
class TaskProgress : public Core::ProgressReport {
public:
    explicit TaskProgress(TaskContext& context) : context_(context) {}

    void OnProgress(uint64_t done, uint64_t total) override;

private:
    TaskContext& context_;
};

}  // namespace Quarantine
