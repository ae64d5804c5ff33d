/*
 * Runs a batch of items as add-on tasks: each item is posted under a fresh request ID, then
 * launched, and its outcome is kept for the caller. Add fills the entries, PostAll or Launch works
 * through them on several threads, and Wait blocks until each entry is finished. The add-on
 * answers through the handler records inside an entry, whose context leads back to the entry and
 * from there to the shared State, where one mutex guards outcomes, counters and the version that
 * wakes waiters. Items must be added before PostAll or Launch, which work on a snapshot of the
 * list, and Wait ends only after a launch or refusal for each entry.
 */
#include "cli/task_batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "cli/parallel_for.h"
#include "common/uuid.h"

namespace QuarantineCtl {

namespace {

// Posting threads of a batch, the caller's among them. A post waits for its commit, which the
// add-on makes for the posts and tasks that wait together: enough threads keep its tasks
// busy (fewer measured slower, more no faster).
constexpr size_t POSTING_THREADS = 16;

}  // namespace

// One item with the handler records the add-on calls for its task.
struct TaskBatch::Entry {
    // A plain pointer, because State owns the entries; a shared one would form a cycle that keeps
    // both alive.
    State* state = nullptr;
    Post post;
    // May be empty. Decides from the issue whether a refused post is worth a second attempt.
    std::function<bool(const Issue&)> retry;
    // Of the threads that post and launch only.
    bool posted = false;
    // Kept apart from posted, so that a Launch after PostAll does not post a refused item again.
    bool refused = false;
    TaskOutcome outcome;
    bool finished = false;
    uint64_t bytes = 0;
    // Only the ratio of done to total is used, scaled to bytes; a total of zero counts as no
    // progress yet.
    uint64_t done = 0;
    uint64_t total = 0;
    _PerformQuarantineActionHandler perform{};
    _RestoreFromQuarantineActionHandler restore{};
    _DeleteFromQuarantineActionHandler remove{};
};

// Held through a shared pointer, so that it can outlive the batch while the add-on still holds
// handler records.
struct TaskBatch::State {
    // Under the lock.
    BatchProgress Progress() const {
        // Sums the share of each entry. Example: of two entries with 100 and 300 bytes, the first
        // has succeeded and the second is at 1 of 2. The sum is 1.5, so percent is 75, and
        // bytesDone is 100 + 150 = 250 of 400.
        BatchProgress progress;
        progress.total = entries.size();
        progress.item = lastItem;
        double sum = 0;
        for (const auto& entry : entries) {
            double share = 0;
            if (entry->finished) {
                ++progress.finished;
                sum += 1;
                // A failed item counts as a whole one in the percentage, since its work is over,
                // but adds nothing to the bytes done.
                share = entry->outcome.status == QUARANTINE_STATUS_SUCCESS ? 1 : 0;
            } else if (entry->total != 0) {
                share = std::min(1.0, static_cast<double>(entry->done) / static_cast<double>(entry->total));
                sum += share;
            }
            progress.bytesDone += static_cast<uint64_t>(share * static_cast<double>(entry->bytes));
            progress.bytesTotal += entry->bytes;
        }
        // An empty batch reads as complete, which also avoids dividing by zero.
        progress.percent = entries.empty() ? 100 : static_cast<unsigned>(sum * 100 / entries.size());
        // A task reports its last progress before it has ended.
        if (progress.finished < progress.total) {
            progress.percent = std::min(progress.percent, 99u);
        }
        return progress;
    }

    // Call with the mutex held: version is a plain integer, and waiters compare it under the same
    // lock.
    void Changed() {
        ++version;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<Entry>> entries;
    std::string lastItem;
    // One count for all records of the batch, not one for each entry; the destructor waits for it
    // to reach zero.
    int64_t references = 0;
    // Counts changes, so that a waiter sees each one.
    uint64_t version = 0;
};

namespace {

// The handlers reach their entry through the record's context.
template <typename Record>
TaskBatch::Entry& EntryOf(Record* record) {
    // The context was set in Add to the entry that contains the record, so the cast restores the
    // original type.
    return *static_cast<TaskBatch::Entry*>(record->context);
}

struct Handlers {
    template <typename Record>
    static void Completed(Record* record, const char*, const char* archiveID, int32_t status,
                          _QuarantineIssue* issue);
    template <typename Record>
    static void AddRef(Record* record);
    template <typename Record>
    static void Release(Record* record);
    template <typename Record>
    static void Progress(Record* record, const char*, const _QuarantineProgress* progress);
    static void ProcessTerminated(_PerformQuarantineActionHandler* record, const char*,
                                  const _QuarantineTerminatedProcess* process);
};

}  // namespace

// Stores the final result of a task. A null archive ID leaves the outcome's own value as it was.
// Everything is written under one lock, so a waiter that sees the entry finished also sees its
// whole outcome.
template <typename Record>
void Handlers::Completed(Record* record, const char*, const char* archiveID, int32_t status,
                         _QuarantineIssue* issue) {
    TaskBatch::Entry& entry = EntryOf(record);
    std::lock_guard<std::mutex> lock(entry.state->mutex);
    if (archiveID) {
        entry.outcome.archiveID = archiveID;
    }
    entry.outcome.status = status;
    if (issue) {
        entry.outcome.issue = ReadIssue(issue);
    }
    entry.finished = true;
    entry.state->Changed();
}

template <typename Record>
void Handlers::AddRef(Record* record) {
    TaskBatch::Entry& entry = EntryOf(record);
    std::lock_guard<std::mutex> lock(entry.state->mutex);
    // No notification here: nobody waits for the count to rise.
    ++entry.state->references;
}

template <typename Record>
void Handlers::Release(Record* record) {
    TaskBatch::Entry& entry = EntryOf(record);
    std::lock_guard<std::mutex> lock(entry.state->mutex);
    --entry.state->references;
    // Wakes the destructor waiting for zero. Wait wakes too, but reports nothing if no figure has
    // changed.
    entry.state->Changed();
}

template <typename Record>
void Handlers::Progress(Record* record, const char*, const _QuarantineProgress* progress) {
    TaskBatch::Entry& entry = EntryOf(record);
    if (!progress) {
        return;
    }
    std::lock_guard<std::mutex> lock(entry.state->mutex);
    entry.done = progress->done;
    entry.total = progress->total;
    // Names the item that reported progress last, which need not be the one that finished last.
    entry.state->lastItem = entry.outcome.item;
    entry.state->Changed();
}

void Handlers::ProcessTerminated(_PerformQuarantineActionHandler* record, const char*,
                                 const _QuarantineTerminatedProcess* process) {
    TaskBatch::Entry& entry = EntryOf(record);
    if (!process) {
        return;
    }
    std::lock_guard<std::mutex> lock(entry.state->mutex);
    // One task may report several processes, so they are appended; a null path becomes empty text,
    // as a string can't be built from null.
    entry.outcome.killedProcesses.push_back(
        KilledProcess{process->process_id, process->image_path ? process->image_path : ""});
}

TaskBatch::TaskBatch(_QuarantineInterface& table, TaskKind kind)
    : table_(table), kind_(kind), state_(std::make_shared<State>()) {}

// Waits up to 60 seconds for the handler references to drop to zero. That Wait has returned is not
// enough, because completion and release are separate calls from the add-on.
TaskBatch::~TaskBatch() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    const bool released = state_->changed.wait_for(lock, std::chrono::seconds(60),
                                                   [this] { return state_->references == 0; });
    if (!released) {
        // A handler the add-on still holds must stay callable.
        new std::shared_ptr<State>(state_);
    }
}

// Fills all three handler records whatever the kind of the batch; LaunchEntry picks the one that
// fits.
void TaskBatch::Add(const std::string& item, Post post, std::function<bool(const Issue&)> retry,
                    uint64_t bytes) {
    auto entry = std::make_unique<Entry>();
    entry->state = state_.get();
    entry->post = std::move(post);
    entry->retry = std::move(retry);
    entry->outcome.item = item;
    entry->bytes = bytes;
    // The address stays valid after the move below, because the vector stores unique pointers and
    // growing it does not move the entries themselves.
    Entry* self = entry.get();
    entry->perform = {self,
                      &Handlers::Completed<_PerformQuarantineActionHandler>,
                      &Handlers::AddRef<_PerformQuarantineActionHandler>,
                      &Handlers::Release<_PerformQuarantineActionHandler>,
                      &Handlers::Progress<_PerformQuarantineActionHandler>,
                      &Handlers::ProcessTerminated};
    entry->restore = {self, &Handlers::Completed<_RestoreFromQuarantineActionHandler>,
                      &Handlers::AddRef<_RestoreFromQuarantineActionHandler>,
                      &Handlers::Release<_RestoreFromQuarantineActionHandler>,
                      &Handlers::Progress<_RestoreFromQuarantineActionHandler>};
    entry->remove = {self, &Handlers::Completed<_DeleteFromQuarantineActionHandler>,
                     &Handlers::AddRef<_DeleteFromQuarantineActionHandler>,
                     &Handlers::Release<_DeleteFromQuarantineActionHandler>};
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->entries.push_back(std::move(entry));
}

void TaskBatch::PostAll() {
    ForEachItem([this](Entry& entry) { EnsurePosted(entry); });
}

void TaskBatch::Launch() {
    ForEachItem([this](Entry& entry) {
        // A refused item is already marked finished with its issue, so it must not be launched.
        if (EnsurePosted(entry)) {
            LaunchEntry(entry);
        }
    });
}

// Works one item at a time until one is posted, then hands the rest to the posting threads.
// Example: of five items the first two are refused and the third is posted, so next is 3 and the
// last two run in parallel. After a PostAll, the first item posted there ends the serial part at
// once.
void TaskBatch::ForEachItem(const std::function<void(Entry&)>& work) {
    std::vector<Entry*> items;
    {
        // Only the pointers are gathered under the lock. The work must run without it, since
        // refusals and handlers take the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (const auto& entry : state_->entries) {
            items.push_back(entry.get());
        }
    }
    size_t next = 0;
    while (next < items.size()) {
        Entry& entry = *items[next++];
        work(entry);
        if (entry.posted) {
            break;
        }
    }
    ForEachIndexInParallel(items.size() - next, POSTING_THREADS,
                           [&](size_t index) { work(*items[next + index]); });
}

bool TaskBatch::EnsurePosted(Entry& entry) {
    if (!entry.posted && !entry.refused) {
        entry.posted = PostEntry(entry);
        entry.refused = !entry.posted;
    }
    return entry.posted;
}

// Posts until accepted or finally refused. Each attempt gets its own request ID, and the last one
// is what LaunchEntry uses.
bool TaskBatch::PostEntry(Entry& entry) {
    bool retried = false;
    for (;;) {
        // Read by this thread only until the launch.
        entry.outcome.requestID = Common::NewUuidAsStringLower();
        _QuarantineIssue* issue = nullptr;
        if (entry.post(entry.outcome.requestID, &issue)) {
            // The issue is taken and dropped: the return value alone decides whether the post was
            // accepted.
            TakeIssue(issue);
            return true;
        }
        Issue refused = TakeIssue(issue).value_or(
            Issue{QUARANTINE_STATUS_ERROR_INTERNAL, "ErrorInternal", "refused without an issue"});
        // At most one retry for each entry, so a callback that keeps agreeing can't loop forever.
        if (!retried && entry.retry) {
            retried = true;
            // Posting threads call their retry callbacks one at a time. The lock ends with this
            // block, so the second post runs outside it.
            std::lock_guard<std::mutex> lock(retryMutex_);
            if (entry.retry(refused)) {
                continue;
            }
        }
        std::lock_guard<std::mutex> lock(state_->mutex);
        Refuse(entry, std::move(refused));
        return false;
    }
}

// Runs without the state mutex during the add-on call, because a handler called from within the
// launch would lock it again and deadlock.
void TaskBatch::LaunchEntry(Entry& entry) {
    const char* id = entry.outcome.requestID.c_str();
    _QuarantineTask* task = nullptr;
    _QuarantineIssue* issue = nullptr;
    int32_t launched = 0;
    switch (kind_) {
        case TaskKind::Quarantine:
            launched = table_.launch_task_to_perform_quarantine(&table_, id, &entry.perform, &task, &issue);
            break;
        case TaskKind::Restore:
            launched =
                table_.launch_task_to_restore_from_quarantine(&table_, id, &entry.restore, &task, &issue);
            break;
        case TaskKind::Delete:
            launched =
                table_.launch_task_to_delete_from_quarantine(&table_, id, &entry.remove, &task, &issue);
            break;
    }
    // The handle is given back at once: the batch follows the task through its handler record, not
    // through the handle.
    if (task) {
        task->release(task);
    }
    std::optional<Issue> refused = TakeIssue(issue);
    // A task that was never started reports no completion.
    if (launched != 1) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        Refuse(entry, refused.value_or(Issue{QUARANTINE_STATUS_ERROR_INTERNAL, "ErrorInternal",
                                             "not launched, without an issue"}));
    }
}

// Ends an entry that will get no completion. The caller holds the state mutex, and the status is
// read before the issue is moved away.
void TaskBatch::Refuse(Entry& entry, Issue issue) {
    entry.outcome.status = issue.status;
    entry.outcome.issue = std::move(issue);
    entry.finished = true;
    state_->Changed();
}

// Reports the first snapshot and then only those whose finished count, percentage or bytes differ
// from the last one reported. An empty batch is reported once at 100 percent and returns at once.
std::vector<TaskOutcome> TaskBatch::Wait(const std::function<void(const BatchProgress&)>& onProgress) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    uint64_t seen = state_->version;
    BatchProgress progress = state_->Progress();
    bool reportedOnce = false;
    BatchProgress reported;
    for (;;) {
        const bool done = progress.finished == progress.total;
        if (onProgress && (!reportedOnce || progress.finished != reported.finished ||
                           progress.percent != reported.percent || progress.bytesDone != reported.bytesDone)) {
            reportedOnce = true;
            reported = progress;
            // The callback runs unlocked, so handlers aren't held up by slow output. A change made
            // meanwhile raises version above seen, and the wait below then returns immediately.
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
    std::vector<TaskOutcome> outcomes;
    // Outcomes come in the order of Add, whatever order the tasks finished in.
    for (const auto& entry : state_->entries) {
        outcomes.push_back(entry->outcome);
    }
    return outcomes;
}

}  // namespace QuarantineCtl
