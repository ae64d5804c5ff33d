/*
 * Builds the backend's central object and joins its parts through callbacks. Task factories get
 * lambdas that lead back into the database, the cleanset cache and the engine, and the engine gets
 * hooks that record each activity's creation, start, progress and end. Work flows from a request
 * or a deadline to a factory's task, through the engine, and back by these callbacks into the
 * database. The engine exists only from the end of the constructor, so no callback that needs it
 * may run earlier. Teardown goes the other way: the users of the engine stop first, then the
 * engine, then the database.
 */
#include <set>
#include <utility>

#include "common/os_path.h"
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {
namespace {

// The quarantine, restore, sample and upgrade factories all take their password from here, so that
// an archive written by one can be opened by another.
Core::ArchivePassword ArchivePasswordOf(const SetupConfig& config) {
    return config.archivePassword ? Core::ArchivePassword(*config.archivePassword) : Core::DefaultArchivePassword();
}

// The database's directory holds its journal; the setup file holds the archive password; the
// log and autorun directories hold the logs, notes and request files of the service, whatever
// their names.
OwnPaths OwnPathsOf(const SetupConfig& config) {
    // The whole directory of the database is listed, not just the file: a storagePath of
    // /var/q/main.db gives /var/q.
    OwnPaths own;
    own.directories.push_back(Common::GetDirectoryName(config.storagePath));
    // Either of these may be unset, for example topDirectory without autorun; an empty path is
    // left out so that the list holds real directories only.
    for (const std::string* directory : {&config.logDirectory, &config.topDirectory}) {
        if (!directory->empty()) {
            own.directories.push_back(*directory);
        }
    }
    if (!config.setupFilePath.empty()) {
        own.files.push_back(config.setupFilePath);
    }
    return own;
}

// A restore into the uploads cache would hand the file to the next upload clean-up.
OwnPaths RestoreRefusedPathsOf(const SetupConfig& config) {
    // Starts from the paths that can't be quarantined, so a directory added there is refused for
    // restores too. The quarantine factory gets the shorter list, without the uploads cache.
    OwnPaths own = OwnPathsOf(config);
    own.directories.push_back(config.uploadsCachePath);
    return own;
}

}  // namespace

// The lambdas below capture this and reach database_, cleanset_ and engine_, which are not ready
// while the factories are being built. A factory may therefore store its callbacks but must not
// call them from its constructor.
DataBus::DataBus(const SetupConfig& config, DataBusLogger logger,
                 ImpersonationAPI::ImpersonationProvider& impersonation,
                 ProcessCacheAccessorInteface& processCache, VirtFS::FileSystemProvider& fileSystem,
                 VirtFS::VfsErrorDecorator& errorDecorator, DataBusListenerInterface& listener)
    : logger_(std::move(logger)),
      archiveDirectory_(config.dataPath),
      legacyDirectory_(config.legacyDataPath),
      databasePath_(config.storagePath),
      uploadsCacheDirectory_(config.uploadsCachePath),
      quarantineEnabled_(config.active),
      autorunEnabled_(config.autorun),
      topDirectory_(config.topDirectory),
      performQuarantineFactory_(
          config.forceThreatNameValidation,
          PerformQuarantineEnvironment{
              config.dataPath, config.uploadsCachePath, config.deleteRetryIntervals, config.uploadMethod,
              impersonation, processCache, fileSystem, errorDecorator, fileDeleter_,
              [this](const Core::ArchiveInfo& info) { database_.RegisterArchive(info); },
              [this](const std::string& archiveID) { database_.UnregisterArchive(archiveID); },
              [this](const std::string& archiveID, const Common::TimeValue& when) {
                  ScheduleArchiveDeletion(archiveID, when);
              },
              [this](const std::string& archiveID) { PostUpload(archiveID); }, uploadConstraints_,
              ArchivePasswordOf(config), config.compression, OwnPathsOf(config)}),
      restoreFromQuarantineFactory_(
          config.dataPath, fileSystem, errorDecorator,
          [this](const std::string& archiveID) { return database_.QueryArchiveStateFromHistory(archiveID); },
          [this](const std::string& archiveID) { ForgetArchive(archiveID, ArchiveState::Restored); },
          [this](const CleansetStorageEntry& entry) { cleanset_.AddEntry(entry); }, ArchivePasswordOf(config),
          RestoreRefusedPathsOf(config)),
      deleteFromQuarantineFactory_(
          config.dataPath, listener,
          [this](const std::string& archiveID) { return database_.QueryArchiveStateFromHistory(archiveID); },
          [this](const std::string& archiveID, bool bySchedule) {
              // The flag decides what the history keeps: a deletion by schedule ends as
              // DeletedByRetention (4), one that was asked for as Deleted (3).
              ForgetArchive(archiveID, bySchedule ? ArchiveState::DeletedByRetention : ArchiveState::Deleted);
          },
          [this](const std::string& archiveID) {
              // Stays empty when the lookup reports nothing, which is how the factory learns that
              // there is no record. The lambda writes to this local by reference, so it must be
              // called before ReportArchiveInfo returns.
              std::optional<Core::ArchiveInfo> record;
              database_.ReportArchiveInfo(archiveID, [&record](const Core::ArchiveInfo& info) { record = info; });
              return record;
          }),
      generateUploadFactory_(
          config.forceThreatNameValidation, config.uploadsCachePath, config.uploadMethod, impersonation, fileSystem,
          errorDecorator, [this](const std::string& archiveID) { PostUpload(archiveID); }, uploadConstraints_,
          ArchivePasswordOf(config)),
      performUploadFactory_({config.uploadsCachePath, config.uploadMethod, config.uploadURL, config.statusURL,
                             config.connectTimeout, config.transferTimeout, config.stallSpeed, config.stallTime,
                             config.rootCABundlePath}),
      upgradeQuarantineFactory_(
          config.dataPath, config.legacyDataPath, impersonation, fileSystem, errorDecorator, fileDeleter_,
          [this](const std::string& archiveID, bool processable, StatusCode status, const Common::Error& error) {
              UpdateUpgradeEntry(archiveID, processable, status, error);
          },
          [this](const Core::ArchiveInfo& info) { RegisterUpgradedArchive(info); },
          [this](const std::string& archiveID, const Common::TimeValue& when) {
              ScheduleArchiveDeletion(archiveID, when);
          },
          PlaceholderLedger{
              [this](const PendingPlaceholder& placeholder) { RecordPendingPlaceholder(placeholder); },
              [this](const std::string& archiveID) { ForgetPendingPlaceholder(archiveID); }},
          ArchivePasswordOf(config), config.compression),
      database_([this](int level, const std::string& text) { Log(level, text); }),
      cleanset_(database_, [this](int level, const std::string& text) { Log(level, text); }),
      maintenance_(config.rootDirectory, *this, listener,
                   [this](int level, const std::string& text) { Log(level, text); }) {
    // The engine reaches the activities table through these hooks alone. They capture this, so the
    // engine must be gone before the members they use.
    ExecutionSystemSetup setup;
    setup.logger = [this](int level, const std::string& text) { Log(level, text); };
    setup.emplaceNewActivity = [this](const NewActivityRequest& request) { EmplaceNewActivity(request); };
    setup.eraseActivity = [this](const std::string& activityID) { EraseActivityByID(activityID); };
    setup.setActivityRunning = [this](const std::string& activityID) { SetActivityStateRunning(activityID); };
    setup.setActivityCompleted = [this](const std::string& activityID, StatusCode status,
                                        const Common::Error& error) {
        SetActivityStateCompleted(activityID, status, error);
    };
    setup.setActivityProgress = [this](const std::string& activityID, uint64_t current, uint64_t total) {
        SetActivityProgress(activityID, current, total);
    };
    engine_ = CreateExecutionSystem(setup);
    // Has to stay last: posting and scheduling both go through engine_, which is null until the
    // line above.
    RecoverFromInterruptedRun();
}

DataBus::~DataBus() {
    // The component shuts down first; a backend dropped without it must not leave the
    // autorun thread waiting for ever.
    StopAutorunMonitor();
    // After an orderly shutdown this call and the one above are repeats, so both must tolerate
    // being called twice.
    maintenance_.Shutdown();
    // The engine goes before the database closes: a task still running would otherwise
    // record its end in a closed database.
    engine_.reset();
    database_.CloseDatabase();
}

void DataBus::Log(int level, const std::string& text) const {
    // The logger is optional; calling an empty std::function would throw std::bad_function_call.
    if (logger_) {
        logger_(level, text);
    }
}

// The task and its activity ID are made when it is due: a schedule of every archive's deletion
// would otherwise build them all at start.
ArchiveTaskMaker DataBus::RetentionDeletionMaker() {
    // The maker captures this and must not be called after the DataBus is gone. Each call draws a
    // new UUID, so two deletions never share an activity ID.
    return [this](const std::string& dueArchiveID) {
        return deleteFromQuarantineFactory_.CreateTask(true, Common::NewUuidAsStringLower(), dueArchiveID);
    };
}

// The entry is filed under the archive ID, which lets ForgetArchive cancel it later.
void DataBus::ScheduleArchiveDeletion(const std::string& archiveID, const Common::TimeValue& when) {
    engine_->ScheduleWallClockForArchive(when, archiveID, RetentionDeletionMaker());
}

// Takes the deadlines by value and moves them on, so that a long list reaches the engine in one
// call without another copy.
void DataBus::ScheduleArchiveDeletions(std::vector<ArchiveDeadline> deadlines) {
    engine_->ScheduleWallClockForArchives(std::move(deadlines), RetentionDeletionMaker());
}

void DataBus::PostUpload(const std::string& archiveID) {
    std::string activityID;
    // A refused post (at shutdown) leaves the artifact to the next start's clean-up.
    PostUploadTask(archiveID, activityID);
}

// The ID is drawn first because the task carries it, so activityID is filled even when the post is
// refused; callers must look at the status. Being Internal, the activity's row is made by the
// engine and erased again if the start fails. The empty completion means that nobody is told of
// the upload's end: it can only be read from the activity.
StatusResult DataBus::PostUploadTask(const std::string& archiveID, std::string& activityID,
                                     const std::optional<std::string>& clientID) {
    activityID = Common::NewUuidAsStringLower();
    PostResult posted = engine_->Post(ActivityRunType::Internal,
                                      performUploadFactory_.CreateTask(activityID, archiveID, clientID),
                                      std::make_shared<NullAsyncCompletion>());
    return StatusResult{posted.status, std::move(posted.error)};
}

// The schedule is cleared before the row goes. Otherwise an archive restored a day before its
// deadline would still have a deletion come due the next day, for something no longer in
// quarantine.
void DataBus::ForgetArchive(const std::string& archiveID, ArchiveState state) {
    engine_->CancelScheduledTasksByArchiveID(std::set<std::string>{archiveID});
    database_.DeleteArchiveInfoFromDatabase(archiveID, state);
}

// Success means only that the launch returned; it says nothing about how the iteration went.
int32_t DataBus::LaunchMaintenance() {
    maintenance_.LaunchMaintenanceIteration();
    return static_cast<int32_t>(StatusCode::Success);
}

void DataBus::ListArchives(const QueryParameters& query, const ArchiveInfoCallback& callback) {
    database_.ListArchives(query, callback);
}

// An unknown archive shows by the callback not being called, and PostArchiveUpload relies on that.
void DataBus::ReportArchiveInfo(const std::string& archiveID, const ArchiveInfoCallback& callback) {
    database_.ReportArchiveInfo(archiveID, callback);
}

void DataBus::ReportActivities(const ActivityQueryParameters& query, const ActivityCallback& callback) {
    database_.ReportActivities(query, callback);
}

uint32_t DataBus::GetStatistics() { return database_.GetStatistics(); }

void DataBus::AddCleansetEntry(const CleansetStorageEntry& entry) { cleanset_.AddEntry(entry); }

// The answer has three values, 1, 0 and -1, and must not be tested as a boolean: -1, a table that
// could not be read, would count as restored.
int32_t DataBus::IsFileRestoredFromQuarantine(const CleansetStatusRequest& request) {
    return cleanset_.IsFileRestored(request);
}

// autorun_ may be null and is checked; engine_ is set from the constructor to the destructor and
// needs no check.
void DataBus::SignalShutdown() {
    if (autorun_) {
        autorun_->SignalShutdown();
    }
    maintenance_.SignalShutdown();
    engine_->SignalShutdown();
}

// Maintenance works through this object and so stops before the engine. The engine object and the
// open database are kept until the destructor, so that late calls still find a valid engine_ and
// ending tasks can record their result.
void DataBus::Shutdown() {
    maintenance_.Shutdown();
    engine_->Shutdown();
    StopAutorunMonitor();
}

// The caller keeps ownership of the providers, the decorator and the listener. They must outlive
// the returned object, since the factories receive them for tasks that run later.
std::unique_ptr<DataBusInterface> CreateDataBus(const SetupConfig& config, DataBusLogger logger,
                                                ImpersonationAPI::ImpersonationProvider& impersonation,
                                                ProcessCacheAccessorInteface& processCache,
                                                VirtFS::FileSystemProvider& fileSystem,
                                                VirtFS::VfsErrorDecorator& errorDecorator,
                                                DataBusListenerInterface& listener) {
    return std::make_unique<DataBus>(config, std::move(logger), impersonation, processCache, fileSystem,
                                     errorDecorator, listener);
}

}  // namespace Quarantine
