#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/thread.h"
#include "common/mutex.h"
#include "common/os_time.h"
#include "cleanset/cleanset_cache.h"
#include "data_bus/data_bus_progress_throttle.h"
#include "database/quarantine_dbus_database.h"
#include "delete_from_quarantine/delete_from_quarantine.h"
#include "engine/execution_system.h"
#include "file_access/file_deleter.h"
#include "generate_upload/generate_upload.h"
#include "maintenance_addon/maintenance_workflow.h"
#include "perform_autorun/autorun_monitor.h"
#include "perform_quarantine/perform_quarantine.h"
#include "perform_upload/perform_upload.h"
#include "perform_quarantine/perform_quarantine_recovery.h"
#include "quarantine/backend/data_bus.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "restore_from_quarantine/restore_from_quarantine.h"
#include "upload_constraints/upload_constraints.h"
#include "upgrade_quarantine/upgrade_quarantine.h"

namespace Quarantine {

// One row of table properties to write; an absent value is written as NULL.
struct PropertyRecord {
    std::string prop_id;
    std::optional<int64_t> int_value;
    std::optional<std::string> str_value;
};
using PropertySet = std::vector<PropertyRecord>;

// The backend: the database, the execution engine and the task factories behind the
// component's interfaces. Posting stores a request with its activity; launching turns the
// stored request into a task on the engine, which reports the activity's life back here.
//
//
// Lock order: the policy-update mutex, then the database lock; the policy lock is never held
// together with the database lock.
class DataBus : public DataBusInterface {
public:
    // Opens the database and recovers from an interrupted run. Throws Common::Error when the
    // database cannot be opened ("Can't open database file: '<path>'") or a member cannot be
    // built. The host services must outlive the backend.
    DataBus(const SetupConfig& config, DataBusLogger logger,
            ImpersonationAPI::ImpersonationProvider& impersonation,
            ProcessCacheAccessorInteface& processCache, VirtFS::FileSystemProvider& fileSystem,
            VirtFS::VfsErrorDecorator& errorDecorator, DataBusListenerInterface& listener);
    ~DataBus() override;

    int32_t LaunchMaintenance() override;
    void ApplyPolicy(const PolicyConfig& policy) override;
    void RevokePolicy() override;
    // Schedules the retention deletion of every archive and starts the autorun monitor; only
    // the first call does anything.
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
    void SignalShutdown() override;
    void Shutdown() override;

    // See Quarantine::PostArchiveUpload.
    StatusResult PostArchiveUpload(const std::string& archiveID, std::string& activityID,
                                   const std::optional<std::string>& clientID);

    // Writes the whole set in one transaction; a missing key fails it ("cannot update
    // property '<key>'"). Exactly one of the callbacks runs, after the database lock was
    // released; when several records failed, the last failure is reported.
    void UpdateProperties(const PropertySet& properties, const std::function<void()>& onSuccess,
                          const std::function<void(const Common::Error&)>& onError);

private:
    // Posting.
    // Logs the refusal after the prefix and returns it.
    StatusResult RefusePost(StatusCode status, Common::Error error, const std::string& logPrefix);
    // The checks of a restore or delete post before its validation; Success when none failed.
    StatusResult RefuseArchivePost(const std::string& taskID, const std::string& action,
                                   const std::string& archiveID);
    // Stores a validated restore or delete request; logs the failure after the prefix, or the
    // success line.
    StatusResult StoreArchiveRequest(const std::string& taskID, const std::string& archiveID,
                                     const std::string& requestType, const std::optional<std::string>& request,
                                     const std::string& failurePrefix, const std::string& successLog);
    StatusResult PostTaskToPerformQuarantineImpl(const std::string& taskID, const PerformRequest& request);
    StatusResult PostTaskToRestoreFromQuarantineImpl(const std::string& taskID, const RestoreRequest& request);
    StatusResult PostTaskToDeleteFromQuarantineImpl(const std::string& taskID, const DeleteRequest& request);
    StatusResult PostTaskToGenerateUploadImpl(const std::string& taskID, const GenerateUploadRequest& request);
    StatusResult PostTaskRequest(const std::string& activityID, const std::optional<std::string>& archiveID,
                                 const std::string& requestType, const std::optional<std::string>& request);
    StatusResult AcceptTaskRequest(const std::string& activityID, std::string& archiveID,
                                   std::string& requestType, std::string& request);
    LaunchResult StartAcceptedTask(const std::string& taskID, const std::string& archiveID,
                                   const std::string& requestType, const std::string& request,
                                   std::shared_ptr<AsyncCompletion> completion);
    void WriteAuditLog(const std::string& requestType, const std::string& request, StatusCode status,
                       const Common::Error& error);

    // Activity callbacks of the engine.
    void EmplaceNewActivity(const NewActivityRequest& request);
    void EraseActivityByID(const std::string& activityID);
    void SetActivityStateRunning(const std::string& activityID);
    void SetActivityStateCompleted(const std::string& activityID, StatusCode status,
                                   const Common::Error& error);
    void SetActivityProgress(const std::string& activityID, uint64_t current, uint64_t total);
    void WriteActivityProgress(const std::string& activityID, uint64_t current, uint64_t total);
    // The statement alone, for use inside a transaction; throws its failure.
    void UpdateProgressRow(const std::string& activityID, uint64_t current, uint64_t total);

    // Policy, retention and upload settings.
    std::optional<PolicyConfig> CurrentPolicy() const;
    void RescheduleRetention(uint32_t retention);
    void LoadCurrentPolicy();
    void ApplyCurrentUploadConstraints();
    void ScheduleExpiredArchivesDeletion();

    // Start-up recovery.
    void RecoverFromInterruptedRun();
    void ResetRunningActivities();
    void DeleteArtifactsFromAbortedRequests();
    // Only <archive ID>.part and <archive ID>.zip files: nothing else in the directory is ours.
    void DeleteArtifactsFromAbortedUploadRequests(const std::string& uploadsCacheDirectory);
    void RegisterArchivesFoundWithoutRecord();
    void FinishInterruptedQuarantines();
    ArchiveRecoveryCallbacks RecoveryCallbacks();
    void InterruptAcceptedPostedActivities();

    // The autorun monitor, when the host turned autorun on.
    void CreateAutorunMonitor();
    void StartAutorunMonitor();
    void StopAutorunMonitor();

    // Conversion of the older storage layout.
    void HandleUpgrade();
    // Rebuilds the work list from the legacy directory; throws when the table cannot be made
    // or the directory listed.
    void SetupUpgradeTable();
    void UpdateUpgradeEntry(const std::string& archiveID, bool processable, StatusCode status,
                            const Common::Error& error);
    // The property's integer (NULL reads as 0); none when the row is missing or unreadable.
    std::optional<int64_t> SelectIntegerProperty(const std::string& key);
    void ScheduleUpgrade(std::vector<LegacyArchiveRef> archives, const PolicyConfig& policy);
    // A converted archive that a run cut short had registered already is left as it is.
    void RegisterUpgradedArchive(const Core::ArchiveInfo& info);
    // The pending deletions of dot files (table upgrade_placeholders); recording throws.
    void RecordPendingPlaceholder(const PendingPlaceholder& placeholder);
    void ForgetPendingPlaceholder(const std::string& archiveID);
    // Starts the deletions that a run cut short left recorded.
    void ResumePlaceholderDeletions();

    // Callbacks of the task factories.
    void ScheduleArchiveDeletion(const std::string& archiveID, const Common::TimeValue& when);
    // Retention deletions of many archives, in one pass over the engine's schedule.
    void ScheduleArchiveDeletions(std::vector<ArchiveDeadline> deadlines);
    ArchiveTaskMaker RetentionDeletionMaker();
    void PostUpload(const std::string& archiveID);
    // Starts the upload of the artifact already in the uploads cache.
    // The server is told `clientID`, else the one recorded with the archive.
    StatusResult PostUploadTask(const std::string& archiveID, std::string& activityID,
                                const std::optional<std::string>& clientID = std::nullopt);
    void ForgetArchive(const std::string& archiveID, ArchiveState state);

    void Log(int level, const std::string& text) const;

    const DataBusLogger logger_;
    const std::string archiveDirectory_;
    const std::string legacyDirectory_;
    const std::string databasePath_;
    const std::string uploadsCacheDirectory_;
    const bool quarantineEnabled_;
    const bool autorunEnabled_;
    const std::string topDirectory_;
    StandardFileDeleter fileDeleter_;
    UploadConstraintsModel uploadConstraints_;
    PerformQuarantineTaskFactory performQuarantineFactory_;
    RestoreFromQuarantineTaskFactory restoreFromQuarantineFactory_;
    DeleteFromQuarantineTaskFactory deleteFromQuarantineFactory_;
    GenerateUploadTaskFactory generateUploadFactory_;
    PerformUploadTaskFactory performUploadFactory_;
    UpgradeQuarantineTaskFactory upgradeQuarantineFactory_;

    // Held across the property write and the in-memory change of a policy, so that the
    // current policy always matches the properties table.
    std::mutex policyUpdateMutex_;
    // The same for the upload constraints and their model.
    std::mutex uploadConstraintsUpdateMutex_;
    mutable Common::SharedMutex policyLock_;
    std::optional<PolicyConfig> currentPolicy_;
    // Work-list entries waiting for a policy; guarded by policyLock_.
    std::vector<LegacyArchiveRef> postponedUpgrade_;

    ProgressThrottle progressThrottle_{Common::GetMonotonicTimeInMilliseconds};

    // The archive directory as the start-up listed it, from the deletion of partial archives
    // to the registration of archives without a record; used on the constructing thread only.
    ArchiveDirectoryListing startupListing_;

    std::atomic<bool> deferredTasksScheduled_{false};

    QuarantineDatabase database_;
    CleansetCache cleanset_;
    // After everything the tasks use, so that it goes first: no task thread may outlive
    // what its callbacks use.
    std::unique_ptr<ExecutionSystem> engine_;
    // These wait for tasks of the engine, so they go before it.
    MaintenanceWorkflow maintenance_;
    std::unique_ptr<AutoRunLifeCycle> autorun_;
    Common::Thread autorunThread_;
};

}  // namespace Quarantine
