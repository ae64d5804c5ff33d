#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/event_condvar.h"
#include "common/os_path.h"
#include "file_access/dropped_file.h"
#include "log_levels.h"
#include "perform_autorun/autorun_drop_directory.h"
#include "perform_autorun/autorun_monitor.h"
#include "perform_autorun/autorun_request.h"

namespace Quarantine {
namespace {

// A removed flag file is noticed about one second later at worst. Shutdown is quicker, because
// setting the event wakes the wait.
constexpr uint32_t kFlagPollMilliseconds = 1000;

class AutoRunEngine final : public AutoRunLifeCycle {
public:
    AutoRunEngine(std::string directory, DataBusInterface& backend, AutoRunLog log)
        : directory_(std::move(directory)),
          backend_(backend),
          log_(std::move(log)),
          flagPath_(Common::OsPathJoin(directory_, AUTORUN_FLAG_FILE)),
          requestPath_(Common::OsPathJoin(directory_, AUTORUN_REQUEST_FILE)),
          processedPath_(Common::OsPathJoin(directory_, AUTORUN_PROCESSED_FILE)) {}

    void Run() override {
        Log(LOG_INFO, "life-cycle monitoring started");
        try {
            // An exception that leaves a pass also leaves this loop: it is logged and no further
            // pass is made.
            while (RunPass()) {
            }
        } catch (const Common::Error& error) {
            Log(LOG_ERROR, "early life-cycle interrupt due to unexpected error: " + error.ToCompactString());
            return;
        } catch (const std::exception& error) {
            Log(LOG_ERROR, std::string("early life-cycle interrupt due to unexpected error: ") + error.what());
            return;
        }
        Log(LOG_INFO, "life-cycle monitoring completed");
    }

    void SignalShutdown() override { shutdown_.Set(); }

private:
    // One wait for the flag file and the requests that follow it; false once shutdown came.
    bool RunPass() {
        const AutoRunFlagFile flag(flagPath_);
        while (Common::FileExist(flagPath_)) {
            if (shutdown_.WaitWithTimeout(kFlagPollMilliseconds)) {
                return false;
            }
        }
        if (ShutdownSignalled()) {
            return false;
        }
        Log(LOG_INFO, "life-cycle monitoring ping");
        // A request file that cannot be handled must not end autorun: the next one may be fine.
        try {
            return RunRequestFile();
        } catch (const Common::Error& error) {
            Log(LOG_ERROR, "request file not processed: " + error.ToCompactString());
        } catch (const std::exception& error) {
            Log(LOG_ERROR, std::string("request file not processed: ") + error.what());
        }
        return true;
    }

    // False once shutdown came.
    bool RunRequestFile() {
        if (!DirectoryEntryExists(requestPath_)) {
            Log(LOG_WARNING, "file not found: " + requestPath_);
            return true;
        }
        const AutoRunRequests loaded = LoadAutorunRequests(directory_, log_);
        if (!loaded.regularFile) {
            // Renamed, a directory would block every later processed file.
            Log(LOG_ERROR, "request file refused and left in place, none of its requests is run: " + loaded.refusal);
            return true;
        }
        Common::DeleteFileIfExist(processedPath_);
        // Renamed before anything runs: a request file is acted on at most once.
        Common::OsPathRename(requestPath_, processedPath_);
        if (!loaded.refusal.empty()) {
            Log(LOG_ERROR, "request file refused, none of its requests is run: " + loaded.refusal);
            return true;
        }
        Log(LOG_INFO, "loaded " + std::to_string(loaded.requests.size()) + " request(s) for autorun");
        for (const std::string& request : loaded.requests) {
            if (ShutdownSignalled()) {
                return false;
            }
            ProcessAutorunRequest(backend_, request, log_);
        }
        return true;
    }

    // Tested without waiting; the event stays set once shutdown came.
    bool ShutdownSignalled() { return shutdown_.WaitWithTimeout(0); }

    void Log(int level, const std::string& text) const { log_(level, "[autorun] " + text); }

    // Manual reset: every later test must see the shutdown too.
    Common::Event shutdown_{true, false};
    // Declared before the three paths, which are built from it; members are initialized in
    // declaration order.
    const std::string directory_;
    DataBusInterface& backend_;
    const AutoRunLog log_;
    const std::string flagPath_;
    const std::string requestPath_;
    const std::string processedPath_;
};

}  // namespace

std::unique_ptr<AutoRunLifeCycle> CreateAutoRunMonitor(const std::string& directory, DataBusInterface& backend,
                                                       AutoRunLog log) {
    return std::make_unique<AutoRunEngine>(Common::AbsPathOptional(directory), backend, std::move(log));
}

}  // namespace Quarantine
