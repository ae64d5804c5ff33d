#pragma once

#include <csignal>
#include <functional>
#include <string>

#include "host/config.h"
#include "host/quarantine_tables.h"

namespace Host {

// SIGTERM, SIGINT and SIGHUP, held back from the moment this exists: make it before the add-on
// starts, on the thread that will serve, so that every thread started later inherits the mask
// and the signals wait for Wait() instead of ending the process. The previous mask comes back
// with the object's end.
class ServiceSignals {
public:
    ServiceSignals();
    ~ServiceSignals();
    ServiceSignals(const ServiceSignals&) = delete;
    ServiceSignals& operator=(const ServiceSignals&) = delete;

    // Blocks until one of the signals arrives; its number.
    int Wait();

private:
    sigset_t serviceSignals_;
    sigset_t previousMask_;
};

// The drop directory of the service's autorun requests, below its state directory.
inline constexpr char SERVICE_DROP_DIRECTORY[] = "autorun";

// Turns autorun on in `config` with "{topdir}" the drop directory below `stateDirectory`, made
// (mode 0700) when missing; its path. The add-on acts on requests only while the directory is
// its user's and nobody else may write it. Throws std::runtime_error when it cannot be made.
std::string ConfigureServiceAutorun(Config& config, const std::string& stateDirectory);

// Serves a started quarantine add-on until SIGTERM or SIGINT: a maintenance pass at once and
// one on every SIGHUP; everything else the add-on does by itself (scheduled deletions, autorun)
// runs on its own threads meanwhile. Stopping the add-on is the caller's. `note` receives one
// line per event ("maintenance: <result>", "stopping on signal <n>"). Returns the signal that
// ended it.
int ServeUntilStopped(const QuarantineTables& tables, ServiceSignals& signals,
                      const std::function<void(const std::string&)>& note);

}  // namespace Host
