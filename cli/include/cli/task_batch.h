#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "abi/quarantine.h"
#include "cli/issue.h"

namespace QuarantineCtl {

// A process the add-on killed because it ran the file.
struct KilledProcess {
    uint32_t processID = 0;
    std::string imagePath;
};

// What became of one item (a file to quarantine, an archive to restore or delete).
struct TaskOutcome {
    std::string item;
    std::string requestID;
    int32_t status = QUARANTINE_STATUS_ERROR_INTERNAL;
    std::optional<Issue> issue;  // with any status but success
    // The archive the task worked on; after a quarantine's success, the new archive.
    std::optional<std::string> archiveID;
    std::vector<KilledProcess> killedProcesses;
};

// Where a batch stands: tasks finished (refused posts count as finished) of all, bytes done of
// the bytes of the items whose size is known (the add-on reports each task's progress on a
// scale of its own, so bytes are that share of the item's size), the whole batch in percent and
// the item that last made progress.
struct BatchProgress {
    size_t finished = 0;
    size_t total = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    unsigned percent = 0;
    std::string item;
};

// The kind of every task of one batch.
enum class TaskKind { Quarantine, Restore, Delete };

// Posts requests through the interface table, launches the posted ones and waits for them: a
// refused post or launch is the item's outcome at once. Several items are posted and launched
// at once: a post is the add-on's checks of the item and a commit, and one after another they
// kept the first tasks waiting for the last posts.
class TaskBatch {
public:
    // Posts one request under `requestID` (through the table's post operation); true when
    // posted, else false with the issue in *issue. Called by Launch, on any of its threads.
    using Post = std::function<bool(const std::string& requestID, _QuarantineIssue** issue)>;

    TaskBatch(_QuarantineInterface& table, TaskKind kind);
    // Waits until the add-on has released every handler it took.
    ~TaskBatch();
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;

    // Adds an item, to be posted under a new request identifier. `retry` (may be empty) runs
    // once for an item refused with an issue it accepts (it returns true when the post should be
    // made again, under a new identifier); retries run one at a time. `bytes`: the item's size,
    // 0 when unknown.
    void Add(const std::string& item, Post post, std::function<bool(const Issue&)> retry = {},
             uint64_t bytes = 0);
    // Posts every item not posted yet; returns when each was posted or refused. Items are
    // posted one by one until the first is posted (so that a refusal its retry cures, such as
    // a missing policy, is cured once), then several at a time.
    void PostAll();
    // Posts (as PostAll does) and launches every item, each as soon as it is posted; returns when
    // each was launched or refused.
    void Launch();
    // Blocks until every launched task has completed; `onProgress` (may be empty) runs on the
    // calling thread whenever the progress changed. Outcomes in the order of Add.
    std::vector<TaskOutcome> Wait(const std::function<void(const BatchProgress&)>& onProgress);

    // Defined in the source only, where the handler calls of the add-on reach them.
    struct State;
    struct Entry;

private:
    // Runs `work` for each item, as PostAll describes.
    void ForEachItem(const std::function<void(Entry&)>& work);
    bool EnsurePosted(Entry& entry);
    // True when posted.
    bool PostEntry(Entry& entry);
    void LaunchEntry(Entry& entry);
    // Under the state's lock.
    void Refuse(Entry& entry, Issue issue);

    _QuarantineInterface& table_;
    TaskKind kind_;
    std::shared_ptr<State> state_;
    std::mutex retryMutex_;
};

}  // namespace QuarantineCtl
