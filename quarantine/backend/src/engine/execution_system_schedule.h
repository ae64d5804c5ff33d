#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/os_time.h"
#include "engine/execution_system.h"
#include "quarantine/backend/task.h"

namespace Quarantine {

// A task waiting in a schedule: built already, or made from its archive ID when it is due.
class PendingTask {
public:
    explicit PendingTask(std::unique_ptr<Task> task);
    PendingTask(std::string archiveID, ArchiveTaskMaker makeTask);

    // Of the built task, or of the archive the task is to be made for.
    const std::optional<std::string>& ArchiveID() const;
    // The built task; null for one not made yet.
    const Task* Built() const { return task_.get(); }
    // The task, made now when it was not built; throws what the maker throws.
    std::unique_ptr<Task> Take();

private:
    std::unique_ptr<Task> task_;
    std::optional<std::string> archiveID_;
    ArchiveTaskMaker makeTask_;
};

struct ExecutionScheduleWallClock {
    Common::TimeValue when;
    uint64_t sequence;  // equal times go in scheduling order
    PendingTask task;
};

// The wall-clock schedule, a heap on time and scheduling order: adding an entry and taking the
// earliest cost a logarithm of its length, so that the archives' retention deletions can all
// wait in it. Not locked itself; the engine guards it with its schedule mutex.
class WallClockSchedule {
public:
    // Whether the entry is now the earliest, the only case in which the alarm must change.
    bool Add(const Common::TimeValue& when, PendingTask task);
    // Adds an entry to be made by `makeTask` for each archive, in the order given, and orders
    // the heap once; the same answer as Add for the earliest of them.
    bool AddAll(std::vector<ArchiveDeadline> deadlines, const ArchiveTaskMaker& makeTask);
    // Moves every entry whose time is not after `now` to `due`, earliest first; returns the
    // time of the first entry left.
    std::optional<Common::TimeValue> TakeDue(const Common::TimeValue& now, std::vector<PendingTask>& due);
    // Moves the entries of those archives to `taken`.
    void TakeArchives(const std::set<std::string>& archiveIDs, std::vector<PendingTask>& taken);
    // Moves every entry to `taken`, in no particular order.
    void TakeAll(std::vector<PendingTask>& taken);

private:
    std::vector<ExecutionScheduleWallClock> heap_;
    uint64_t nextSequence_ = 0;
};

}  // namespace Quarantine
