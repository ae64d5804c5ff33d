#pragma once

#include <cstdint>

#include "quarantine/backend/task.h"
#include "quarantine/core/progress_report.h"

namespace Quarantine {

// The scale of a quarantine's progress: the backup fills 0 to 80 %, the delete attempts 80
// to 100 %.
inline constexpr uint64_t QUARANTINE_PROGRESS_TOTAL = 100000;

// Hands each block of the backup to the task's context, scaled into the backup's share.
// Throws CancelError once the task is cancelled.
class CumulativeTaskProgress : public Core::ProgressReport {
public:
    explicit CumulativeTaskProgress(TaskContext& context) : context_(context) {}

    void OnProgress(uint64_t done, uint64_t total) override;

private:
    TaskContext& context_;
    uint64_t total_ = 0;  // the first non-zero total seen
};

// Progress at a delete attempt, after `waited` of all `intervals` milliseconds of retry
// waits have passed.
uint64_t DeleteAttemptProgress(uint64_t waited, uint64_t intervals);

}  // namespace Quarantine
