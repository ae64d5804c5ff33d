#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarantine/status/error_codes.h"

namespace Quarantine {

enum class ActivityRunType : int32_t {
    // Launched for a request a caller posted: the backend made the activity at posting.
    Requested = 1,
    // Started by the system itself: the engine makes the activity and, if the start
    // fails, erases it again.
    Internal = 2,
};


// Column "state" of table activities. Completed and Interrupted are final.
//
//   from              to           made by
//   -                 Created      DataBus::EmplaceNewActivity, when the engine posts an internal task
//   -                 Posted       DataBus::PostTaskRequest, in one transaction with its request
//   Created           (row gone)   DataBus::EraseActivityByID, when the internal task does not start
//   Created, Posted   Running      DataBus::SetActivityStateRunning, on the task's thread
//   Posted            Completed    DataBus::AbortPostedTask (ErrorExternalAbort), or
//                                  DataBus::LaunchTask when the task does not start, or
//                                  accepting it found the disk full
//   Running           Completed    DataBus::SetActivityStateCompleted, at the task's end
//   Created, Running  Interrupted  DataBus::ResetRunningActivities, at start-up
enum class ActivityState : int32_t {
    Created = 0,      // made by the engine for an internal task, before its thread runs
    Posted = 1,       // stored by a post, waiting for its launch
    Running = 2,      // the task's thread has started
    Completed = 3,    // finished, with status and status message
    Interrupted = 4,  // was Created or Running when the service started again
};

// Column "accepted" of table requests. Accepted and aborted are final, so that a request is
// launched or aborted once at the most.
//
//   from    to                     made by
//   -       REQUEST_POSTED (0)     DataBus::PostTaskRequest, with the Posted activity
//   0       REQUEST_ACCEPTED (1)   DataBus::AcceptTaskRequest, when LaunchTask takes the request
//   0       REQUEST_ABORTED (2)    DataBus::AbortPostedTask, with the activity's Posted -> Completed
inline constexpr int32_t REQUEST_POSTED = 0;
inline constexpr int32_t REQUEST_ACCEPTED = 1;
inline constexpr int32_t REQUEST_ABORTED = 2;

// Column "state" of table archives_history.
enum class ArchiveState : int32_t {
    Unknown = 0,  // no history row, or a value outside 1..4
    Quarantined = 1,
    Restored = 2,
    Deleted = 3,
    DeletedByRetention = 4,
};

// One row of activities_view without its progress.
struct ActivityDatabaseEntry {
    std::string activity_id;
    std::string name;
    int64_t created_at = 0;
    ActivityRunType run_type = ActivityRunType::Requested;
    int32_t state = 0;
    std::optional<std::string> archive_id;
    std::optional<StatusCode> status;
    std::optional<std::string> status_message;
};

// The last progress reported by an activity.
struct ActivityDatabaseProgress {
    uint64_t current = 0;
    uint64_t total = 0;
};

// One row of table cleanset: a restored file that must not be quarantined again while
// now < timestamp + ttl.
struct CleansetStorageEntry {
    std::string path;
    std::string md5;
    std::string sha1;
    std::string sha256;
    int64_t timestamp = 0;
    int64_t ttl = 0;
};

// Which cleanset rows to select by their hashes; an empty hash is not compared.
struct CleansetStorageQuery {
    std::string md5;
    std::string sha1;
    std::string sha256;
};

// Whether the file at `path` with these hashes was restored and is still in the cleanset.
// Hashes are compared as text: the component passes them in upper-case hexadecimal, as the
// archives record them; an empty hash is not given.
struct CleansetStatusRequest {
    std::string path;
    std::string md5;
    std::string sha1;
    std::string sha256;
};

// Sort keys of QueryParameters::sortBy; other values mean "no sort key".
enum ArchiveSortKey : int32_t {
    SortByLocation = 1,
    SortByFile = 2,
    SortByThreat = 3,
    SortByTimestamp = 4,
};

// Paging and sorting of an archive listing.
struct QueryParameters {
    std::optional<uint32_t> limit;  // page size; absent or 0: no paging
    uint32_t offset = 0;            // rows to skip; only together with a sort key
    bool ascending = false;
    int32_t sortBy = 0;  // ArchiveSortKey
};

struct ActivityQueryParameters {
    std::vector<std::string> activityIDs;  // empty: all
    std::optional<int32_t> stateFilter;    // ActivityState
};

}  // namespace Quarantine
