#pragma once

#include <string>

#include "cli/embedded_host.h"
#include "host/config.h"
#include "host/service_loop.h"

namespace QuarantineCtl {

// The host configuration of `quarantinectl daemon`: that of every command (HostConfigFor),
// with autorun on and the drop directory "<home>/autorun" (Host::ConfigureServiceAutorun).
Host::Config DaemonHostConfigFor(const std::string& home);

// Serves the started add-on until SIGTERM or SIGINT (Host::ServeUntilStopped), reporting on
// standard error, after applying the default policy when none is; the caller stops it
// afterwards.
void RunDaemon(EmbeddedHost& host, Host::ServiceSignals& signals, const std::string& home);

}  // namespace QuarantineCtl
