/*
 * Deletes a quarantined original in a loop of attempts with waits between them. Each attempt
 * verifies the file, sets it aside under another name and gives that name to the deleter; if the
 * deleter fails, the file is put back before the next wait. A changed file or a failed put-back
 * ends the loop early, whatever attempts remain.
 */
#include "perform_quarantine/perform_quarantine_delete_attempts.h"

#include <numeric>

#include "common/error.h"
#include "common/string_utils.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine_original.h"
#include "perform_quarantine/perform_quarantine_progress.h"

namespace Quarantine {

bool DeleteOriginalSample(const DeleteAttempts& attempts) {
    TaskContext& context = attempts.context;
    const char* file = attempts.file.c_str();
    // Intervals of 100 and 500 give three attempts, with progress reported for 0, 100 and 600 of
    // 600 milliseconds waited.
    const unsigned count = static_cast<unsigned>(attempts.retryIntervals.size()) + 1;
    // The 64-bit start value makes the whole sum 64-bit; a plain 0 would add up in an int.
    const uint64_t allWaits =
        std::accumulate(attempts.retryIntervals.begin(), attempts.retryIntervals.end(), uint64_t{0});
    const std::string deleterPrefix =
        Common::FormatString("[delete file forcibly(admin=%d): '%s'] ", attempts.hints.admin ? 1 : 0, file);
    const FileDeleter::Logger deleterLog = [&](int level, const std::string& text) {
        context.Log(level, deleterPrefix + text);
    };
    // Logs the failure of an attempt and gives the error the task fails with.
    const auto failure = [&](unsigned attempt, const Common::Error& cause, bool last) {
        Common::Error error =
            COMMON_LOGIC_ERROR("Cannot delete original sample: '" + attempts.file + "'").AddSubError(cause);
        context.Log(last ? LOG_ERROR : LOG_WARNING,
                    Common::FormatString("Attempt %u out of %u: %s", attempt, count,
                                         error.ToCompactString().c_str()));
        return error;
    };

    uint64_t waited = 0;
    // Every attempt ends the loop but a failing one before the last.
    for (unsigned attempt = 1;; ++attempt) {
        if (attempt > 1) {
            const uint32_t interval = attempts.retryIntervals[attempt - 2];
            // The result is not needed: whether the wait ran out or was cut short, the context
            // decides about cancellation. Returning here leaves the original under its own name,
            // because a wait follows only a successful PutBack.
            attempts.cancelEvent.WaitWithTimeout(interval);
            if (context.IsCanceled()) {
                return false;
            }
            waited += interval;
        }
        context.ReportProgress(DeleteAttemptProgress(waited, allWaits), QUARANTINE_PROGRESS_TOTAL);
        context.Log(LOG_INFO, Common::FormatString("Attempt %u out of %u: deleting original sample '%s' ...",
                                                   attempt, count, file));
        std::string aside;
        try {
            // Repeated for every attempt, since the file was back under its own name during the
            // wait and may have changed there.
            attempts.original.VerifyUnchanged();
            // Under a name of its own, the file cannot be swapped for another before it goes.
            aside = attempts.original.SetAside();
        } catch (const Common::Error& changed) {
            // Whatever is there now was not archived: it is not ours to delete.
            throw failure(attempt, changed, true);
        }
        try {
            attempts.deleter.DeleteFileForcibly(aside, attempts.hints, attempts.security, attempts.listener,
                                                deleterLog);
            context.Log(LOG_INFO,
                        Common::FormatString(
                            "Attempt %u out of %u: original sample '%s' has been deleted successfully",
                            attempt, count, file));
            return true;
        } catch (const Common::Error& thrown) {
            try {
                attempts.original.PutBack();
            } catch (const Common::Error& stuck) {
                // Without the original in its place another attempt has nothing to verify, so this
                // one is final; the error carries both the failed deletion and the failed
                // put-back.
                throw failure(attempt, Common::Error(thrown).AddSubError(stuck), true);
            }
            const bool last = attempt == count;
            Common::Error error = failure(attempt, thrown, last);
            if (last) {
                throw error;
            }
        }
    }
}

}  // namespace Quarantine
