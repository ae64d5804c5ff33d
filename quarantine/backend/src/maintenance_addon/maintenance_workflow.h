#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/non_copyable.h"
#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/backend/data_bus_listener_interface.h"

namespace Quarantine {

inline constexpr char MAINTENANCE_CONFIG_FILE[] = "quarantine-maintenance.config";
// A list of hashes needs far less; a larger file is refused, and no more than this is read.
inline constexpr size_t MAINTENANCE_MAX_FILE_SIZE = 1024 * 1024;

using MaintenanceLog = std::function<void(int level, const std::string& text)>;

// Restores by content: a pass reads MAINTENANCE_CONFIG_FILE in the directory, restores every
// quarantined archive whose MD5 it lists (section "restore-by-md5", key "items"), tells the
// listener about each, and deletes the file. A file that is not a regular one, that someone
// other than root or this process's user could have written (as OpenDroppedFile checks), or
// that is larger than MAINTENANCE_MAX_FILE_SIZE is refused and left where it is. Passes run
// one at a time on worker threads.
class MaintenanceWorkflow : public Common::NonCopyable {
public:
    MaintenanceWorkflow(const std::string& directory, DataBusInterface& backend,
                        DataBusListenerInterface& listener, MaintenanceLog log);
    // Waits for the workers like Shutdown.
    ~MaintenanceWorkflow();

    // Starts a pass when the file exists and returns at once.
    void LaunchMaintenanceIteration();
    // A pass stops before its next archive; no new one starts.
    void SignalShutdown();
    // As SignalShutdown, then waits until every started worker has finished.
    void Shutdown();

private:
    struct SelectedArchive {
        std::string archiveID;
        std::string md5;
    };

    void RunWorker();
    void RunPass();
    bool Stopping();
    // The file's text; none, after logging why, when it is refused.
    std::optional<std::string> ReadConfig();
    // The archives of the listed hashes, in listing order.
    std::vector<SelectedArchive> SelectArchives(const std::string& text);
    // Restores one archive and tells the listener how it went.
    void RestoreSelected(const SelectedArchive& archive);
    void Log(int level, const std::string& text) const;

    const std::string directory_;
    const std::string configPath_;
    DataBusInterface& backend_;
    DataBusListenerInterface& listener_;
    const MaintenanceLog log_;

    std::mutex runMutex_;  // one pass at a time
    std::mutex stateMutex_;
    std::condition_variable finished_;
    bool shutdown_ = false;  // guarded by stateMutex_
    uint64_t workers_ = 0;   // started and not finished; guarded by stateMutex_
};

}  // namespace Quarantine
