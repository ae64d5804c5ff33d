/*
 * Creates, runs and stops the autorun monitor on a thread of its own, in that order. The methods
 * share autorun_: it stays null when autorun is off, and starting and stopping then do nothing.
 */
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {

void DataBus::CreateAutorunMonitor() {
    if (autorunEnabled_) {
        autorun_ = Quarantine::CreateAutoRunMonitor(topDirectory_, *this,
                                                    [this](int level, const std::string& text) { Log(level, text); });
    }
}

void DataBus::StartAutorunMonitor() {
    if (!autorun_) {
        return;
    }
    try {
        // The thread holds a bare pointer, so autorun_ must keep the monitor alive until the
        // thread is joined.
        AutoRunLifeCycle* monitor = autorun_.get();
        autorunThread_ = Common::CreateThread("quarantine.auto", 0, [monitor] { monitor->Run(); });
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, "Failed to launch autorun monitor: " + error.ToCompactString());
    }
}

void DataBus::StopAutorunMonitor() {
    if (!autorun_) {
        return;
    }
    autorun_->SignalShutdown();
    // Not joinable when the thread was never started or its launch failed; the monitor can then be
    // freed at once.
    if (autorunThread_.Joinable()) {
        try {
            autorunThread_.Join();
        } catch (const Common::Error& error) {
            Log(LOG_ERROR, "Failed to join thread of autorun monitor: " + error.ToCompactString());
            // Its routine may still use the monitor: keep it rather than free it under it.
            return;
        }
    }
    autorun_.reset();
}

}  // namespace Quarantine
