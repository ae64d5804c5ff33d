#include "cli/daemon_mode.h"

#include <iostream>

#include "cli/default_policy.h"
#include "cli/state_home.h"
#include "common/uuid.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/task_requests.h"

namespace QuarantineCtl {

Host::Config DaemonHostConfigFor(const std::string& home) {
    Host::Config config = HostConfigFor(home);
    Host::ConfigureServiceAutorun(config, home);
    return config;
}

namespace {

// Requests dropped for the service are refused while no policy is applied. Whether one is, is
// the backend's to know: a post of an empty request is refused for the missing policy before
// the request itself is looked at (and is recorded as a refused post).
void ApplyDefaultPolicyIfNone(Quarantine::DataBusInterface& backend) {
    const Quarantine::StatusResult probe =
        backend.PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), Quarantine::PerformRequest{});
    if (probe.status != Quarantine::StatusCode::ErrorNotAllowed) {
        return;
    }
    const Quarantine::PolicyConfig policy = DefaultPolicy();
    backend.ApplyPolicy(policy);
    std::cerr << "quarantinectl: applied the default policy '" << policy.name << "' (archives are kept "
              << policy.retention << " s)" << std::endl;
}

}  // namespace

void RunDaemon(EmbeddedHost& host, Host::ServiceSignals& signals, const std::string& home) {
    ApplyDefaultPolicyIfNone(host.Backend());
    std::cerr << "quarantinectl: serving; requests are read from '" << home << "/" << Host::SERVICE_DROP_DIRECTORY
              << "'" << std::endl;
    Host::ServeUntilStopped(host.Session().Tables(), signals,
                            [](const std::string& line) { std::cerr << "quarantinectl: " << line << std::endl; });
}

}  // namespace QuarantineCtl
