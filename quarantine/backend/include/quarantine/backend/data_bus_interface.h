#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/non_copyable.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/status/status_result.h"

namespace Quarantine {

namespace Core {
struct ArchiveInfo;
}  // namespace Core

struct ActivityDatabaseEntry;
struct ActivityDatabaseProgress;
struct ActivityQueryParameters;
struct CleansetStatusRequest;
struct CleansetStorageEntry;
struct DeleteRequest;
struct GenerateUploadRequest;
struct PerformRequest;
struct PolicyConfig;
struct QueryParameters;
struct RestoreRequest;
struct UploadConstraintsConfiguration;
class AsyncAction;
class AsyncCompletion;

using ArchiveInfoCallback = std::function<void(const Core::ArchiveInfo&)>;
using ActivityCallback =
    std::function<void(const ActivityDatabaseEntry&, const std::optional<ActivityDatabaseProgress>&)>;

// The backend as the component calls it. Every operation may throw Common::Error.
class DataBusInterface : public Common::NonCopyable {
public:
    // Starts one maintenance pass; the result goes back to the host caller unchanged.
    virtual int32_t LaunchMaintenance() = 0;
    virtual void ApplyPolicy(const PolicyConfig& policy) = 0;
    virtual void RevokePolicy() = 0;
    // The work that waits for the host's model-status signal.
    virtual void ScheduleDeferredTasks() = 0;
    virtual void UpdateUploadConstraints(const UploadConstraintsConfiguration& constraints) = 0;
    virtual StatusResult PostTaskToGenerateUpload(const std::string& requestID,
                                                  const GenerateUploadRequest& request) = 0;
    virtual StatusResult PostTaskToPerformQuarantine(const std::string& requestID,
                                                     const PerformRequest& request) = 0;
    virtual StatusResult PostTaskToRestoreFromQuarantine(const std::string& requestID,
                                                         const RestoreRequest& request) = 0;
    virtual StatusResult PostTaskToDeleteFromQuarantine(const std::string& requestID,
                                                        const DeleteRequest& request) = 0;
    // Aborts a posted request that was not launched.
    virtual StatusResult AbortPostedTask(const std::string& requestID, const std::string& reason) = 0;
    // The completion receives progress and the end of the task.
    virtual LaunchResult LaunchTask(const std::string& requestID,
                                    std::shared_ptr<AsyncCompletion> completion) = 0;
    // The callbacks are called on the calling thread, one call per row, before returning.
    virtual void ListArchives(const QueryParameters& query, const ArchiveInfoCallback& callback) = 0;
    virtual void ReportArchiveInfo(const std::string& archiveID, const ArchiveInfoCallback& callback) = 0;
    virtual void ReportActivities(const ActivityQueryParameters& query, const ActivityCallback& callback) = 0;
    // Number of archives.
    virtual uint32_t GetStatistics() = 0;
    virtual void AddCleansetEntry(const CleansetStorageEntry& entry) = 0;
    virtual int32_t IsFileRestoredFromQuarantine(const CleansetStatusRequest& request) = 0;
    // Begins shutting down and returns at once.
    virtual void SignalShutdown() = 0;
    // Returns when all work has stopped.
    virtual void Shutdown() = 0;
    virtual ~DataBusInterface() = default;
};

}  // namespace Quarantine
