#include <string>
#include <vector>

#include "common/os_path.h"
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine_recovery.h"

namespace Quarantine {

namespace {

constexpr char PART_SUFFIX[] = ".part";

// Only names a quarantine gives its unfinished archives: archive ID + ".part". Any other file
// in the directory (a user's "thesis.part" in a misconfigured one) is not ours to delete.
bool IsArchiveArtifactName(const std::string& name) {
    const size_t suffixSize = sizeof(PART_SUFFIX) - 1;
    return name.size() > suffixSize && name.compare(name.size() - suffixSize, suffixSize, PART_SUFFIX) == 0 &&
           Common::IsUuid(name.substr(0, name.size() - suffixSize));
}

}  // namespace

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
    // Listed first and deleted afterwards, so that the listing never sees its own deletions.
    std::vector<std::pair<std::string, std::string>> artifacts;
    const Common::Error listError = CatchError([&] {
        Common::EnumerateFilesInDirectory(
            archiveDirectory_,
            [&artifacts](_minicmn_FsItemType, const std::string& name, const std::string& path) {
                if (IsArchiveArtifactName(name)) {
                    artifacts.emplace_back(name, path);
                }
                return false;
            },
            false);
    });
    if (!listError.Success()) {
        Log(LOG_ERROR, "Failed to delete artifacts from aborted requests: " + listError.ToCompactString());
    }
    for (const auto& artifact : artifacts) {
        // Named, not bound: a lambda cannot capture a structured binding in C++17.
        const std::string& name = artifact.first;
        const std::string& path = artifact.second;
        const Common::Error error = CatchError([&path] { Common::DeleteFileIfExist(path); });
        if (error.Success()) {
            Log(LOG_INFO, "Deleted artifact of aborted quarantine request: '" + path + "'");
        } else {
            Log(LOG_ERROR, "Failed to delete artifact of aborted quarantine request: can't delete file '" +
                               name + "': " + error.ToCompactString());
        }
    }
}

ArchiveRecoveryCallbacks DataBus::RecoveryCallbacks() {
    ArchiveRecoveryCallbacks callbacks;
    callbacks.isRegistered = [this](const std::string& archiveID) {
        bool registered = false;
        database_.ReportArchiveInfo(archiveID,
                                    [&registered](const Core::ArchiveInfo&) { registered = true; });
        return registered;
    };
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
    RecoverUnregisteredArchives(archiveDirectory_, RecoveryCallbacks());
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
