#include "cli/archive_task.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/uuid.h"
#include "quarantine/backend/async_completion.h"

namespace QuarantineCtl {
namespace {

// The task's progress and end, handed over from its thread.
class WaitingCompletion : public Quarantine::AsyncCompletion {
public:
    void OnProgress(const std::string&, uint64_t done, uint64_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Never 100 before the end: the end says whether it worked.
        percent_ = total == 0 ? 0 : static_cast<unsigned>(std::min<uint64_t>(99, done * 100 / total));
        changed_.notify_all();
    }
    void OnProcessTerminated(const std::string&, const Quarantine::TerminatedProcessInfo&) override {}
    void Completed(const std::string&, const std::optional<std::string>&, Quarantine::StatusCode status,
                   const Common::Error& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = Quarantine::StatusResult{status, error};
        changed_.notify_all();
    }

    Quarantine::StatusResult Wait(const std::function<void(unsigned)>& onProgress) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<unsigned> shown;
        for (;;) {
            if (onProgress && shown != percent_) {
                shown = percent_;
                const unsigned percent = percent_;
                lock.unlock();
                onProgress(percent);
                lock.lock();
                continue;
            }
            if (result_) {
                break;
            }
            changed_.wait(lock, [&] { return result_.has_value() || (onProgress && shown != percent_); });
        }
        if (onProgress && result_->status == Quarantine::StatusCode::Success) {
            lock.unlock();
            onProgress(100);
            lock.lock();
        }
        return *result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned percent_ = 0;
    std::optional<Quarantine::StatusResult> result_;
};

}  // namespace

Quarantine::StatusResult RunArchiveTask(Quarantine::DataBusInterface& backend,
                                        const std::function<Quarantine::StatusResult(const std::string&)>& post,
                                        const std::function<void(unsigned percent)>& onProgress) {
    const std::string activityID = Common::NewUuidAsStringLower();
    Quarantine::StatusResult posted = post(activityID);
    if (posted.status != Quarantine::StatusCode::Success) {
        return posted;
    }
    auto completion = std::make_shared<WaitingCompletion>();
    const Quarantine::LaunchResult launched = backend.LaunchTask(activityID, completion);
    // A task that was never started reports no completion.
    if (launched.status != Quarantine::StatusCode::Success) {
        return Quarantine::StatusResult{launched.status, launched.error};
    }
    return completion->Wait(onProgress);
}

}  // namespace QuarantineCtl
