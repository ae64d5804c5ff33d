/*
 * Prepares the configuration for running as a service and then serves until a signal ends it.
 * ServiceSignals blocks SIGTERM, SIGINT and SIGHUP, so they stay pending until Wait picks them up
 * instead of ending the process. ServeUntilStopped runs maintenance once at the start and again on
 * SIGHUP, and returns on either of the other two.
 */
#include "host/service_loop.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Host {

ServiceSignals::ServiceSignals() {
    sigemptyset(&serviceSignals_);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&serviceSignals_, signal);
    }
    // New threads inherit this mask, so create the object before starting threads: one that leaves
    // these signals unblocked could receive them and end the process. The old mask is kept for the
    // destructor.
    const int error = pthread_sigmask(SIG_BLOCK, &serviceSignals_, &previousMask_);
    if (error != 0) {
        throw std::runtime_error(std::string("can't block the service signals: ") + std::strerror(error));
    }
}

ServiceSignals::~ServiceSignals() { pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr); }

int ServiceSignals::Wait() {
    while (true) {
        int signal = 0;
        const int error = sigwait(&serviceSignals_, &signal);
        if (error == 0) {
            return signal;
        }
        // sigwait returns its error code instead of setting errno. An interrupted wait is simply
        // repeated.
        if (error != EINTR) {
            throw std::runtime_error(std::string("can't wait for signals: ") + std::strerror(error));
        }
    }
}

std::string ConfigureServiceAutorun(Config& config, const std::string& stateDirectory) {
    const std::string drop = stateDirectory + "/" + SERVICE_DROP_DIRECTORY;
    // EEXIST is accepted, so a restart with the same state directory works.
    if (::mkdir(drop.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("can't create the drop directory '" + drop + "': " + std::strerror(errno));
    }
    config.SetInteger("quarantine", "autorun", 1);
    // The add-on takes the last value of a template given twice.
    config.AddPathTemplate("topdir", drop);
    return drop;
}

int ServeUntilStopped(const QuarantineTables& tables, ServiceSignals& signals,
                      const std::function<void(const std::string&)>& note) {
    const auto maintenance = [&] {
        note("maintenance: " + std::to_string(tables.quarantine->launch_maintenance(tables.quarantine)));
    };
    maintenance();
    while (true) {
        const int signal = signals.Wait();
        if (signal == SIGHUP) {
            // A SIGHUP that arrives during maintenance stays pending and leads to one more run;
            // several of them merge into one.
            maintenance();
            continue;
        }
        note("stopping on signal " + std::to_string(signal));
        return signal;
    }
}

}  // namespace Host
