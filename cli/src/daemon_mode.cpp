#include "cli/daemon_mode.h"

#include <iostream>

#include "cli/state_home.h"

namespace QuarantineCtl {

Host::Config DaemonHostConfigFor(const std::string& home) {
    Host::Config config = HostConfigFor(home);
    Host::ConfigureServiceAutorun(config, home);
    return config;
}

void RunDaemon(EmbeddedHost& host, Host::ServiceSignals& signals, const std::string& home) {
    std::cerr << "quarantinectl: serving; requests are read from '" << home << "/" << Host::SERVICE_DROP_DIRECTORY
              << "'" << std::endl;
    Host::ServeUntilStopped(host.Session().Tables(), signals,
                            [](const std::string& line) { std::cerr << "quarantinectl: " << line << std::endl; });
}

}  // namespace QuarantineCtl
