#include <string>
#include <vector>

#include "common/os_path.h"
#include "data_bus/data_bus_backend.h"
#include "data_bus/data_bus_log_levels.h"
#include "perform_quarantine/perform_quarantine_recovery.h"

namespace Quarantine {

namespace {

constexpr char PART_SUFFIX[] = ".part";

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Only a failure to open the database ends the start-up; every other step logs and goes on.
// Not done here yet: the clean-up of the uploads cache.
void DataBus::RecoverFromInterruptedRun() {
    database_.OpenDatabase(databasePath_);
    LoadCurrentPolicy();
    ApplyCurrentUploadConstraints();
    ResetRunningActivities();
    InterruptAcceptedPostedActivities();
    DeleteArtifactsFromAbortedRequests();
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
                if (EndsWith(name, PART_SUFFIX)) {
                    artifacts.emplace_back(name, path);
                }
                return false;
            },
            false);
    });
    if (!listError.Success()) {
        Log(LOG_ERROR, "Failed to delete artifacts from aborted requests: " + listError.ToCompactString());
    }
    for (const auto& [name, path] : artifacts) {
        const Common::Error error = CatchError([&path = path] { Common::DeleteFileIfExist(path); });
        if (error.Success()) {
            Log(LOG_INFO, "Deleted artifact of aborted quarantine request: '" + path + "'");
        } else {
            Log(LOG_ERROR, "Failed to delete artifact of aborted quarantine request: can't delete file '" +
                               name + "': " + error.ToCompactString());
        }
    }
}

// A run that ended between finishing an archive and registering it leaves the archive
// without its record.
void DataBus::RegisterArchivesFoundWithoutRecord() {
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
    callbacks.log = [this](int level, const std::string& text) { Log(level, text); };
    RecoverUnregisteredArchives(archiveDirectory_, callbacks);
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
