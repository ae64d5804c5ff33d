#include "maintenance_addon/maintenance_workflow.h"

#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "common/str_conv.h"
#include "common/thread.h"
#include "common/uuid.h"
#include "file_access/dropped_file.h"
#include "log_levels.h"
#include "maintenance_addon/maintenance_selection.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"
#include "task_framework/launch_and_wait.h"

namespace Quarantine {
namespace {

// Archives on a network or encrypted location are never restored by maintenance.
constexpr uint64_t kNotRestorableByMaintenance =
    Core::ARCHIVE_ATTRIBUTE_NETWORK_LOCATION | Core::ARCHIVE_ATTRIBUTE_ENCRYPTED_LOCATION;

// The first `limit` bytes of the file, or all of it when it is shorter.
std::string ReadAtMost(int fd, size_t limit, const std::string& path) {
    std::string text(limit, '\0');
    size_t filled = 0;
    while (filled < limit) {
        const ssize_t count = ::read(fd, text.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw DroppedFileError("Can't read file: '" + path + "'", errno);
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<size_t>(count);
    }
    text.resize(filled);
    return text;
}

}  // namespace

MaintenanceWorkflow::MaintenanceWorkflow(const std::string& directory, DataBusInterface& backend,
                                         DataBusListenerInterface& listener, MaintenanceLog log)
    : directory_(Common::AbsPathOptional(directory)),
      configPath_(Common::OsPathJoin(directory_, MAINTENANCE_CONFIG_FILE)),
      backend_(backend),
      listener_(listener),
      log_(std::move(log)) {}

// Detached workers hold this pointer, so the members can't be destroyed until the workers are
// finished.
MaintenanceWorkflow::~MaintenanceWorkflow() { Shutdown(); }

void MaintenanceWorkflow::Log(int level, const std::string& text) const { log_(level, "[maintenance] " + text); }

void MaintenanceWorkflow::LaunchMaintenanceIteration() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    try {
        if (shutdown_) {
            Log(LOG_INFO, "request rejected at shutdown");
            return;
        }
        if (!DirectoryEntryExists(configPath_)) {
            Log(LOG_INFO, "not required");
            return;
        }
        ++workers_;
        try {
            Common::CreateDetachedThread("quarantine.mntn", 0, [this] { RunWorker(); });
        } catch (const Common::Error& error) {
            --workers_;
            Log(LOG_ERROR, "unable to launch maintenance worker: " + error.ToCompactString());
        }
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, "internal error in status check: " + error.ToCompactString());
    }
}

void MaintenanceWorkflow::SignalShutdown() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    shutdown_ = true;
}

void MaintenanceWorkflow::Shutdown() {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // Calling it again is harmless: with no workers left the wait returns immediately, which lets
    // the destructor follow an explicit Shutdown.
    shutdown_ = true;
    // Holding the lock on return also means the last worker has left its last use of this.
    finished_.wait(lock, [this] { return workers_ == 0; });
}

void MaintenanceWorkflow::RunWorker() {
    {
        // This scope releases runMutex_ before the count drops. Once the count is zero, Shutdown
        // can return and the object be destroyed, mutex included. RunPass takes stateMutex_
        // briefly while runMutex_ is held, so the two must never be locked in the opposite order.
        std::lock_guard<std::mutex> run(runMutex_);
        RunPass();
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (--workers_ == 0) {
        finished_.notify_all();
    }
}

bool MaintenanceWorkflow::Stopping() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return shutdown_;
}

std::optional<std::string> MaintenanceWorkflow::ReadConfig() {
    const DroppedFile file = OpenDroppedFile(directory_, MAINTENANCE_CONFIG_FILE, "file");
    std::string refusal = file.refusal;
    std::string text;
    if (refusal.empty()) {
        text = ReadAtMost(file.fd.Get(), MAINTENANCE_MAX_FILE_SIZE + 1, configPath_);
        if (text.size() > MAINTENANCE_MAX_FILE_SIZE) {
            refusal = "file '" + configPath_ + "' is larger than " + std::to_string(MAINTENANCE_MAX_FILE_SIZE) +
                      " bytes";
        }
    }
    if (!refusal.empty()) {
        Log(LOG_ERROR, "file refused and left in place, nothing is restored: " + refusal);
        return std::nullopt;
    }
    return text;
}

std::vector<MaintenanceWorkflow::SelectedArchive> MaintenanceWorkflow::SelectArchives(const std::string& text) {
    std::vector<SelectedArchive> selected;
    std::set<std::string> hashes;
    if (text.empty()) {
        Log(LOG_WARNING, "file is empty: " + configPath_);
    } else {
        hashes = SelectMaintenanceHashes(text, log_);
    }
    Log(LOG_INFO, "Selected " + std::to_string(hashes.size()) + " unique MD5 hash(es) from config");
    if (hashes.empty()) {
        return selected;
    }
    backend_.ListArchives(QueryParameters{}, [&](const Core::ArchiveInfo& info) {
        // Either letter case may be stored; the listed hashes are upper case.
        const std::string md5 = Common::ToUpperStringN(info.md5.data(), info.md5.size());
        if (hashes.count(md5) != 0 && (info.attributes & kNotRestorableByMaintenance) == 0) {
            selected.push_back(SelectedArchive{info.archive, info.md5});
        }
    });
    Log(LOG_INFO, "Selected " + std::to_string(selected.size()) + " archive(s) in quarantine to restore");
    return selected;
}

void MaintenanceWorkflow::RestoreSelected(const SelectedArchive& archive) {
    const std::string taskID = Common::NewUuidAsStringLower();
    const std::string label = "RESTORE(MD5=" + archive.md5 + ")/" + taskID;
    std::vector<Core::ArchiveInfo> records;
    // Read before the restore, so the listener receives the archive's record as it stood then. If
    // the ID no longer yields exactly one record, the archive is skipped with a log entry and the
    // listener isn't called.
    backend_.ReportArchiveInfo(archive.archiveID,
                               [&records](const Core::ArchiveInfo& info) { records.push_back(info); });
    if (records.size() != 1) {
        Log(LOG_ERROR, label + ": cannot select archive info by archive ID='" + archive.archiveID + "'");
        return;
    }
    Log(LOG_INFO, label + ": post ...");
    StatusResult result = backend_.PostTaskToRestoreFromQuarantine(taskID, RestoreRequest{archive.archiveID, {}});
    // A failed post skips the launch, and its status goes to the same report below as a failed
    // launch or restore would.
    if (result.status == StatusCode::Success) {
        Log(LOG_INFO, label + ": launch ...");
        result = LaunchAndWait(backend_, taskID, "maintenance restore could not be launched");
    }
    if (result.status == StatusCode::Success) {
        Log(LOG_INFO, label + ": Success");
        listener_.OnRestoreFromQuarantineByConfigCompleted(records.front(), StatusCode::Success, Common::Error());
    } else {
        Log(LOG_ERROR, label + ": " + ConvertStatusCodeToText(result.status) + ": " + result.error.ToCompactString());
        listener_.OnRestoreFromQuarantineByConfigCompleted(records.front(), result.status, result.error);
    }
}

void MaintenanceWorkflow::RunPass() {
    Log(LOG_INFO, "iteration started");
    try {
        if (!DirectoryEntryExists(configPath_)) {
            Log(LOG_WARNING, "file not found: " + configPath_);
        } else {
            const std::optional<std::string> text = ReadConfig();
            if (!text) {
                Log(LOG_INFO, "iteration completed");
                return;
            }
            for (const SelectedArchive& archive : SelectArchives(*text)) {
                if (Stopping()) {
                    // The file stays for the next pass.
                    Log(LOG_ERROR, "iteration interrupted due to service shutdown");
                    Log(LOG_INFO, "iteration completed");
                    return;
                }
                RestoreSelected(archive);
            }
        }
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, "iteration early interrupt due to unexpected error: " + error.ToCompactString());
        return;
    } catch (const std::exception& error) {
        Log(LOG_ERROR, std::string("iteration early interrupt due to unexpected error: ") + error.what());
        return;
    }
    try {
        Common::DeleteFileIfExist(configPath_);
        Log(LOG_INFO, "file deleted: " + configPath_);
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, "iteration error: " + error.ToCompactString());
    }
    Log(LOG_INFO, "iteration completed");
}

}  // namespace Quarantine
