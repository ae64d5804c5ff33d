/*
 * Maps backup progress and delete retries onto one scale, where the backup ends at 80000 of 100000
 * and the retries go on from there.
 */
#include "perform_quarantine/perform_quarantine_progress.h"

namespace Quarantine {
namespace {

constexpr double BACKUP_SHARE = 0.8;
// The delete attempts' share, as 1 - BACKUP_SHARE comes out in binary floating point.
constexpr double DELETE_SHARE = 0.19999999999999996;

}  // namespace

void CumulativeTaskProgress::OnProgress(uint64_t done, uint64_t total) {
    if (context_.IsCanceled()) {
        throw CancelError();
    }
    // Kept for the later calls, so the scale stays put: 50 done of 200 gives 20000.
    if (total_ == 0) {
        total_ = total;
    }
    if (total_ == 0) {
        context_.ReportProgress(0, QUARANTINE_PROGRESS_TOTAL);
        return;
    }
    const double scaled =
        static_cast<double>(done) * static_cast<double>(QUARANTINE_PROGRESS_TOTAL) * BACKUP_SHARE / total_;
    context_.ReportProgress(static_cast<uint64_t>(scaled), QUARANTINE_PROGRESS_TOTAL);
}

uint64_t DeleteAttemptProgress(uint64_t waited, uint64_t intervals) {
    // With no retry waits there is nothing to divide by.
    if (intervals == 0) {
        return static_cast<uint64_t>(BACKUP_SHARE * QUARANTINE_PROGRESS_TOTAL);
    }
    // Half of the waits gives 0.9, so 90000.
    const double share =
        static_cast<double>(waited) * DELETE_SHARE / static_cast<double>(intervals) + BACKUP_SHARE;
    return static_cast<uint64_t>(share * QUARANTINE_PROGRESS_TOTAL);
}

}  // namespace Quarantine
