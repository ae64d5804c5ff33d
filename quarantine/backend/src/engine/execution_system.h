#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os_time.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/backend/task.h"

namespace Quarantine {

struct NewActivityRequest {
    std::string activityID;
    ActivityRunType runType = ActivityRunType::Internal;
    std::string name;
    std::optional<std::string> archiveID;
};

// How the engine reports the life of each activity; called on engine threads.
struct ExecutionSystemSetup {
    std::function<void(int level, const std::string& text)> logger;
    std::function<void(const NewActivityRequest& request)> emplaceNewActivity;
    std::function<void(const std::string& activityID)> eraseActivity;
    std::function<void(const std::string& activityID)> setActivityRunning;
    std::function<void(const std::string& activityID, StatusCode status, const Common::Error& error)>
        setActivityCompleted;
    std::function<void(const std::string& activityID, uint64_t done, uint64_t total)> setActivityProgress;
};

// What posting a task gives back.
using PostResult = LaunchResult;

// Makes the task for an archive when its time has come, so that a schedule of many entries
// holds neither built tasks nor their activity IDs.
using ArchiveTaskMaker = std::function<std::unique_ptr<Task>(const std::string& archiveID)>;

// When the task of an archive is due.
struct ArchiveDeadline {
    std::string archiveID;
    Common::TimeValue when;
};

inline constexpr uint64_t MOST_REQUESTED_TASKS_RUNNING = 32;

// Runs every task on a thread of its own; tasks that must not overlap serialize through
// named queues. Tasks can also be scheduled after a delay (monotonic clock) or at a
// wall-clock time.
class ExecutionSystem {
public:
    virtual ~ExecutionSystem() = default;

    virtual void ScheduleMonotonic(uint64_t delayMilliseconds, std::unique_ptr<Task> task) = 0;
    virtual void ScheduleWallClock(const Common::TimeValue& when, std::unique_ptr<Task> task) = 0;
    // The same for a task of the archive that is made only when it is due, which must not be
    // system critical: at shutdown it is dropped unmade. A failure to make it is logged.
    virtual void ScheduleWallClockForArchive(const Common::TimeValue& when, const std::string& archiveID,
                                             ArchiveTaskMaker makeTask) = 0;
    // The same for many archives, with one maker, in one pass over the schedule: what every
    // archive's retention needs at start and when a policy changes its retention. Equal times
    // start in the order given.
    virtual void ScheduleWallClockForArchives(std::vector<ArchiveDeadline> deadlines,
                                              const ArchiveTaskMaker& makeTask) = 0;
    // Returns once the task's thread has taken over, or the task is in line (below). The
    // task is consumed in every case. An empty completion stands for one that does nothing.
    // A requested task posted from outside the engine's own threads while
    // MOST_REQUESTED_TASKS_RUNNING others run is accepted and waits, in posting order, for
    // its turn to start (a batch launched at once then holds that many tasks' memory, not
    // all of it); its activity is not running until then. A cancellation meanwhile starts
    // it at once, a shutdown in its turn, and it ends without its work. One posted from a
    // task thread, or any internal task, starts at once.
    virtual PostResult Post(ActivityRunType runType, std::unique_ptr<Task> task,
                            std::shared_ptr<AsyncCompletion> completion) = 0;
    virtual void ReportProgress(const std::string& activityID, uint64_t done, uint64_t total) = 0;
    // Drops scheduled (not running) tasks whose archive ID is in the set.
    virtual void CancelScheduledTasksByArchiveID(const std::set<std::string>& archiveIDs) = 0;
    // Blocks until the caller holds the queue; throws CancelError when the engine shuts
    // down meanwhile. activityName and target are informational.
    virtual void LockTaskQueue(const std::string& activityID, const std::string& activityName,
                               const std::string& queueKey, const std::string& target) = 0;
    virtual void UnlockTaskQueue(const std::string& queueKey) = 0;
    // Refuses new tasks, drops scheduled ones, sends queue waiters away and cancels running
    // tasks; returns at once.
    virtual void SignalShutdown() = 0;
    // Refuses new tasks and returns once every thread of the engine has ended, its
    // thread-exit code included, so that the process may exit right after. Must not be
    // called from a task thread.
    virtual void Shutdown() = 0;
};

// Starts the timeout service thread; throws Common::Error when it cannot.
std::unique_ptr<ExecutionSystem> CreateExecutionSystem(const ExecutionSystemSetup& setup);

}  // namespace Quarantine
