#include <string>
#include <vector>

#include "common/os_path.h"
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine_recovery.h"

namespace Quarantine {

// Only a failure to open the database ends the start-up; every other step logs and goes on.
void DataBus::RecoverFromInterruptedRun() {
    database_.OpenDatabase(databasePath_);
    LoadCurrentPolicy();
    ApplyCurrentUploadConstraints();
    // Before the running activities are marked interrupted: they name the quarantines to finish.
    FinishInterruptedQuarantines();
    ResetRunningActivities();
    InterruptAcceptedPostedActivities();
    DeleteArtifactsFromAbortedRequests();
    if (quarantineEnabled_) {
        DeleteArtifactsFromAbortedUploadRequests(uploadsCacheDirectory_);
    }
    RegisterArchivesFoundWithoutRecord();
    cleanset_.ReloadRestoredPaths();
    CreateAutorunMonitor();
}

void DataBus::ResetRunningActivities() {
    const Common::Error error =
        CatchError([this] { database_.Use(DbStatement::ActivitiesTableResetRunning).Run(); });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to reset running activities: " + error.ToCompactString());
    }
}

void DataBus::DeleteArtifactsFromAbortedRequests() {
    // The one listing of the directory at start: the registration of archives found without a
    // record uses it as well.
    startupListing_ = ListArchiveDirectory(archiveDirectory_);
    if (!startupListing_.error.Success()) {
        Log(LOG_ERROR,
            "Failed to delete artifacts from aborted requests: " + startupListing_.error.ToCompactString());
    }
    for (const ArchiveDirectoryEntry& artifact : startupListing_.partials) {
        const std::string& path = artifact.path;
        const Common::Error error = CatchError([&path] { Common::DeleteFileIfExist(path); });
        if (error.Success()) {
            Log(LOG_INFO, "Deleted artifact of aborted quarantine request: '" + path + "'");
        } else {
            Log(LOG_ERROR, "Failed to delete artifact of aborted quarantine request: can't delete file '" +
                               Common::GetBaseName(path) + "': " + error.ToCompactString());
        }
    }
}

ArchiveRecoveryCallbacks DataBus::RecoveryCallbacks() {
    ArchiveRecoveryCallbacks callbacks;
    callbacks.registeredArchiveIDs = [this] { return database_.SelectArchiveIDs(); };
    callbacks.archiveState = [this](const std::string& archiveID) {
        return database_.QueryArchiveStateFromHistory(archiveID);
    };
    callbacks.registerArchive = [this](const Core::ArchiveInfo& info) { database_.RegisterArchive(info); };
    callbacks.unregisterArchive = [this](const std::string& archiveID) {
        database_.UnregisterArchive(archiveID);
    };
    callbacks.log = [this](int level, const std::string& text) { Log(level, text); };
    return callbacks;
}

// A run that ended between finishing an archive and registering it leaves the archive
// without its record.
void DataBus::RegisterArchivesFoundWithoutRecord() {
    RecoverUnregisteredArchives(startupListing_, RecoveryCallbacks());
    startupListing_ = ArchiveDirectoryListing();
}

// A run that ended between registering an archive and deleting its original leaves the
// quarantine's activity running.
void DataBus::FinishInterruptedQuarantines() {
    ActivityQueryParameters running;
    running.stateFilter = static_cast<int32_t>(ActivityState::Running);
    std::vector<std::string> archiveIDs;
    database_.ReportActivities(running, [&archiveIDs](const ActivityDatabaseEntry& entry,
                                                      const std::optional<ActivityDatabaseProgress>&) {
        if (entry.name == PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME && entry.archive_id) {
            archiveIDs.push_back(*entry.archive_id);
        }
    });
    const ArchiveRecoveryCallbacks callbacks = RecoveryCallbacks();
    for (const std::string& archiveID : archiveIDs) {
        database_.ReportArchiveInfo(archiveID, [&](const Core::ArchiveInfo& info) {
            FinishInterruptedQuarantine(archiveDirectory_, info, callbacks);
        });
    }
}

void DataBus::ScheduleDeferredTasks() {
    if (!quarantineEnabled_) {
        return;
    }
    // Scheduling twice would start two deletions per archive.
    if (deferredTasksScheduled_.exchange(true)) {
        Log(LOG_WARNING, "Deferred tasks have already been scheduled");
        return;
    }
    ScheduleExpiredArchivesDeletion();
    HandleUpgrade();
    StartAutorunMonitor();
}

}  // namespace Quarantine
