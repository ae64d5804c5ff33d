/*
 * Checks for a cancel before each report, so a canceled task reports no further progress.
 */
#include "task_framework/progress_report.h"

namespace Quarantine {

void TaskProgress::OnProgress(uint64_t done, uint64_t total) {
    if (context_.IsCanceled()) {
        throw CancelError();
    }
    context_.ReportProgress(done, total);
}

}  // namespace Quarantine
