/*
 * Keeps tasks ordered by wall-clock time in a heap and hands them out when they fall due or are
 * withdrawn. Add and AddAll give each entry a rising sequence number and report whether the front
 * changed. TakeDue drains the front up to a given time, while TakeArchives and TakeAll pull
 * entries out regardless of time. Every heap call here must use ComesLater, or the front is no
 * longer the earliest entry.
 */
#include "engine/execution_system_schedule.h"

#include <algorithm>
#include <utility>

namespace Quarantine {
namespace {

// Strict, so equal times are not later: 6 s 0 us is later than 5 s 900000 us, since microseconds
// count only when the seconds match.
bool IsLater(const Common::TimeValue& time, const Common::TimeValue& than) {
    return time.seconds != than.seconds ? time.seconds > than.seconds : time.microseconds > than.microseconds;
}

// The heap's order: the entry that comes later sinks, so that the earliest is at the front.
bool ComesLater(const ExecutionScheduleWallClock& entry, const ExecutionScheduleWallClock& than) {
    if (entry.when != than.when) {
        return IsLater(entry.when, than.when);
    }
    return entry.sequence > than.sequence;
}

}  // namespace

PendingTask::PendingTask(std::unique_ptr<Task> task) : task_(std::move(task)) {}

PendingTask::PendingTask(std::string archiveID, ArchiveTaskMaker makeTask)
    : archiveID_(std::move(archiveID)), makeTask_(std::move(makeTask)) {}

const std::optional<std::string>& PendingTask::ArchiveID() const {
    return task_ ? task_->GetArchiveID() : archiveID_;
}

// Valid once per entry: a built task is moved out and leaves task_ null, the state that otherwise
// means the task is still to be made from archiveID_.
std::unique_ptr<Task> PendingTask::Take() {
    if (!task_) {
        return makeTask_(*archiveID_);
    }
    return std::move(task_);
}

bool WallClockSchedule::Add(const Common::TimeValue& when, PendingTask task) {
    const bool earliest = heap_.empty() || IsLater(heap_.front().when, when);
    heap_.push_back(ExecutionScheduleWallClock{when, nextSequence_++, std::move(task)});
    std::push_heap(heap_.begin(), heap_.end(), ComesLater);
    return earliest;
}

bool WallClockSchedule::AddAll(std::vector<ArchiveDeadline> deadlines, const ArchiveTaskMaker& makeTask) {
    if (deadlines.empty()) {
        return false;
    }
    const auto earliestAdded =
        std::min_element(deadlines.begin(), deadlines.end(),
                         [](const ArchiveDeadline& deadline, const ArchiveDeadline& other) {
                             return IsLater(other.when, deadline.when);
                         });
    // With the front at 10, deadlines of 12 and 9 give true; an equal 10 gives false, because the
    // older entry keeps the front by its lower sequence.
    const bool earliest = heap_.empty() || IsLater(heap_.front().when, earliestAdded->when);
    heap_.reserve(heap_.size() + deadlines.size());
    for (ArchiveDeadline& deadline : deadlines) {
        heap_.push_back(ExecutionScheduleWallClock{deadline.when, nextSequence_++,
                                                   PendingTask(std::move(deadline.archiveID), makeTask)});
    }
    // Linear in the whole heap, where one push per entry would cost a logarithm each.
    std::make_heap(heap_.begin(), heap_.end(), ComesLater);
    return earliest;
}

std::optional<Common::TimeValue> WallClockSchedule::TakeDue(const Common::TimeValue& now,
                                                            std::vector<PendingTask>& due) {
    while (!heap_.empty()) {
        // An entry timed exactly at `now` is not later and so is taken.
        if (IsLater(heap_.front().when, now)) {
            return heap_.front().when;
        }
        // pop_heap only moves the earliest entry to the back, so its task must be moved out before
        // pop_back destroys it.
        std::pop_heap(heap_.begin(), heap_.end(), ComesLater);
        due.push_back(std::move(heap_.back().task));
        heap_.pop_back();
    }
    return std::nullopt;
}

void WallClockSchedule::TakeArchives(const std::set<std::string>& archiveIDs, std::vector<PendingTask>& taken) {
    // Entries without an archive ID are kept. Partitioning moves entries around, so the heap is
    // rebuilt after the matches are erased.
    const auto kept = std::partition(heap_.begin(), heap_.end(), [&](const ExecutionScheduleWallClock& entry) {
        const std::optional<std::string>& archiveID = entry.task.ArchiveID();
        return !archiveID || archiveIDs.count(*archiveID) == 0;
    });
    if (kept == heap_.end()) {
        return;
    }
    for (auto entry = kept; entry != heap_.end(); ++entry) {
        taken.push_back(std::move(entry->task));
    }
    heap_.erase(kept, heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), ComesLater);
}

void WallClockSchedule::TakeAll(std::vector<PendingTask>& taken) {
    for (ExecutionScheduleWallClock& entry : heap_) {
        taken.push_back(std::move(entry.task));
    }
    heap_.clear();
}

}  // namespace Quarantine
