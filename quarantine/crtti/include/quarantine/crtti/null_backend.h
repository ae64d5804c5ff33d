/*
 * Gives callers a working DataBusInterface at times when no real backend is there, so the code
 * that holds a backend calls it without a null test. QuarantineComponent starts out with one of
 * these, and its Stop puts a new one in the place of the backend it takes out. The private helpers
 * take the name of the refused operation and differ in what they hand back: nothing, a
 * StatusResult or a LaunchResult, after the kinds of calls to answer.
 */
#pragma once

#include "abi/crtti.h"
#include "quarantine/backend/data_bus_interface.h"

namespace Quarantine {

// Answers every backend call while the real backend does not exist (before initialization
// succeeded and after stop): queries and settings log an off-cycle call and report nothing,
// posts fail with ErrorInternal, launches log and fail with ErrorInternal.
class NullBackend : public DataBusInterface {
public:
    explicit NullBackend(_CrttiLogger* logger) : logger_(logger) {}

    int32_t LaunchMaintenance() override;
    void ApplyPolicy(const PolicyConfig& policy) override;
    void RevokePolicy() override;
    void ScheduleDeferredTasks() override;
    void UpdateUploadConstraints(const UploadConstraintsConfiguration& constraints) override;
    StatusResult PostTaskToGenerateUpload(const std::string& requestID,
                                          const GenerateUploadRequest& request) override;
    StatusResult PostTaskToPerformQuarantine(const std::string& requestID,
                                             const PerformRequest& request) override;
    StatusResult PostTaskToRestoreFromQuarantine(const std::string& requestID,
                                                 const RestoreRequest& request) override;
    StatusResult PostTaskToDeleteFromQuarantine(const std::string& requestID,
                                                const DeleteRequest& request) override;
    StatusResult AbortPostedTask(const std::string& requestID, const std::string& reason) override;
    LaunchResult LaunchTask(const std::string& requestID,
                            std::shared_ptr<AsyncCompletion> completion) override;
    void ListArchives(const QueryParameters& query, const ArchiveInfoCallback& callback) override;
    void ReportArchiveInfo(const std::string& archiveID, const ArchiveInfoCallback& callback) override;
    void ReportActivities(const ActivityQueryParameters& query, const ActivityCallback& callback) override;
    uint32_t GetStatistics() override;
    void AddCleansetEntry(const CleansetStorageEntry& entry) override;
    int32_t IsFileRestoredFromQuarantine(const CleansetStatusRequest& request) override;
    // Both are empty because there is no work to end. The component's PreStop and Stop call them
    // even when initialization failed, so they must stay harmless at such a time and when
    // repeated.
    void SignalShutdown() override {}
    void Shutdown() override {}

private:
    void ReportCall(const char* operation);
    StatusResult MakeBackendNotReadyError(const char* operation);
    LaunchResult ReportAsyncCall(const char* operation);

    // Borrowed, never released here, so the logger has to outlive this object.
    _CrttiLogger* logger_;
};

}  // namespace Quarantine
