/*
 * Quarantines a list of files as backend tasks and collects one outcome per file, in the order
 * given. Call Post, then Launch, then Wait: Post registers a task per file, Launch starts those
 * that were accepted, and Wait blocks until each entry is finished. The backend reports through a
 * Completion that knows its entry by index. Batch and completions share one State, guarded by its
 * mutex; reports of progress and of a task's end raise its version and wake the waiter.
 */
#include "cli/quarantine_batch.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "common/uuid.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/task_requests.h"

namespace QuarantineCtl {
namespace {

// The backend's refusal of a quarantine posted while no policy is applied.
constexpr char POLICY_NOT_APPLIED[] = "Not allowed: policy not applied";

bool IsRefusedForMissingPolicy(const Quarantine::StatusResult& posted) {
    // The status alone may cover other refusals, so the text must match too, to the letter.
    return posted.status == Quarantine::StatusCode::ErrorNotAllowed &&
           posted.error.ToCompactString() == POLICY_NOT_APPLIED;
}

}  // namespace

struct QuarantineBatch::State {
    struct Entry {
        QuarantineOutcome outcome;
        bool finished = false;
        uint64_t done = 0;
        uint64_t total = 0;
    };

    // Under the lock.
    BatchProgress Progress() const {
        BatchProgress progress;
        progress.total = entries.size();
        // Each entry counts as one share, whatever its size. With 4 entries, 2 finished, one at 50
        // of 200 and one with no total yet, the sum is 2.25 and the percentage 56.
        double sum = 0;
        for (const Entry& entry : entries) {
            if (entry.finished) {
                ++progress.finished;
                sum += 1;
            } else if (entry.total != 0) {
                sum += static_cast<double>(entry.done) / static_cast<double>(entry.total);
            }
        }
        progress.percent = entries.empty() ? 100 : static_cast<unsigned>(sum * 100 / entries.size());
        // A task reports its last progress before it has ended.
        if (progress.finished < progress.total) {
            // One entry finished and one at 10 of 10 would give 100; the cap holds it at 99 until
            // both have ended.
            progress.percent = std::min(progress.percent, 99u);
        }
        return progress;
    }

    void Finish(size_t index, Quarantine::StatusCode status, const Common::Error& error) {
        std::lock_guard<std::mutex> lock(mutex);
        Entry& entry = entries[index];
        entry.outcome.status = status;
        entry.outcome.error = error;
        entry.finished = true;
        ++version;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    // Counts changes, so that a waiter sees each one.
    uint64_t version = 0;
};

// Receives one task's progress and end on the task's thread.
class QuarantineBatch::Completion : public Quarantine::AsyncCompletion {
public:
    Completion(std::shared_ptr<State> state, size_t index) : state_(std::move(state)), index_(index) {}

    void OnProgress(const std::string&, uint64_t done, uint64_t total) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        State::Entry& entry = state_->entries[index_];
        entry.done = done;
        entry.total = total;
        ++state_->version;
        state_->changed.notify_all();
    }

    // Leaves the version alone, as Progress doesn't use this list; Wait hands it out with the
    // outcome.
    void OnProcessTerminated(const std::string&, const Quarantine::TerminatedProcessInfo& info) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->entries[index_].outcome.terminatedProcesses.push_back(info);
    }

    void Completed(const std::string&, const std::optional<std::string>& archiveID,
                   Quarantine::StatusCode status, const Common::Error& error) override {
        {
            // The archive ID goes in before Finish, since Wait may copy the outcomes as soon as
            // the last entry is finished. The lock is dropped in between because Finish takes the
            // same non-recursive mutex.
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->entries[index_].outcome.archiveID = archiveID;
        }
        state_->Finish(index_, status, error);
    }

private:
    std::shared_ptr<State> state_;
    size_t index_;
};

QuarantineBatch::QuarantineBatch(Quarantine::DataBusInterface& backend, std::string threat,
                                 std::string initiator, std::function<void()> applyPolicy)
    : backend_(backend),
      threat_(std::move(threat)),
      initiator_(std::move(initiator)),
      applyPolicy_(std::move(applyPolicy)),
      state_(std::make_shared<State>()) {}

// Tasks still running keep the state alive through their completions.
QuarantineBatch::~QuarantineBatch() = default;

void QuarantineBatch::Post(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        State::Entry entry;
        entry.outcome.file = file;
        entry.outcome.activityID = Common::NewUuidAsStringLower();
        Quarantine::PerformRequest request;
        request.file = file;
        request.threat = threat_;
        request.initiator = initiator_;
        Quarantine::StatusResult posted =
            backend_.PostTaskToPerformQuarantine(entry.outcome.activityID, request);
        if (applyPolicy_ && IsRefusedForMissingPolicy(posted)) {
            // Happens once per batch: the callback is cleared, so a later refusal of this kind is
            // recorded as that file's outcome. The retry gets a fresh activity ID, which is the
            // one Launch then uses.
            applyPolicy_();
            applyPolicy_ = nullptr;
            entry.outcome.activityID = Common::NewUuidAsStringLower();
            posted = backend_.PostTaskToPerformQuarantine(entry.outcome.activityID, request);
        }
        if (posted.status != Quarantine::StatusCode::Success) {
            entry.outcome.status = posted.status;
            entry.outcome.error = posted.error;
            // Marked finished so that Launch skips it and Wait doesn't wait for it.
            entry.finished = true;
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->entries.push_back(std::move(entry));
    }
}

void QuarantineBatch::Launch() {
    std::vector<std::pair<size_t, std::string>> posted;
    {
        // Copies the tasks to start and lets go of the lock, because the completions take it as
        // well and could block or deadlock if LaunchTask ran with it held.
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (size_t index = 0; index < state_->entries.size(); ++index) {
            if (!state_->entries[index].finished) {
                posted.emplace_back(index, state_->entries[index].outcome.activityID);
            }
        }
    }
    for (const auto& [index, activityID] : posted) {
        const Quarantine::LaunchResult launched =
            backend_.LaunchTask(activityID, std::make_shared<Completion>(state_, index));
        // A task that was never started reports no completion.
        if (launched.status != Quarantine::StatusCode::Success) {
            state_->Finish(index, launched.status, launched.error);
        }
    }
}

std::vector<QuarantineOutcome> QuarantineBatch::Wait(
    const std::function<void(const BatchProgress&)>& onProgress) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    uint64_t seen = state_->version;
    BatchProgress progress = state_->Progress();
    // A computed percentage never exceeds 100, so 101 forces a first report, even for an empty
    // batch, which counts as 100 percent and done.
    BatchProgress reported{0, 0, 101};
    for (;;) {
        const bool done = progress.finished == progress.total;
        if (onProgress && (progress.finished != reported.finished || progress.percent != reported.percent)) {
            reported = progress;
            // Called without the lock, so a slow callback doesn't keep the completions waiting.
            // Changes made meanwhile raise the version past `seen`, so the wait below returns at
            // once.
            lock.unlock();
            onProgress(progress);
            lock.lock();
        }
        if (done) {
            break;
        }
        state_->changed.wait(lock, [&] { return state_->version != seen; });
        seen = state_->version;
        progress = state_->Progress();
    }
    std::vector<QuarantineOutcome> outcomes;
    for (const State::Entry& entry : state_->entries) {
        outcomes.push_back(entry.outcome);
    }
    return outcomes;
}

}  // namespace QuarantineCtl
