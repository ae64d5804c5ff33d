#pragma once

#include <string>

#include "cli/command.h"
#include "host/config.h"

namespace QuarantineCtl {

// The host configuration of `quarantinectl daemon`: that of every command (HostConfigFor),
// with autorun on and the drop directory "<home>/autorun" (Host::ConfigureServiceAutorun).
Host::Config DaemonHostConfigFor(const std::string& home);

// `quarantinectl daemon` on the locked state directory `home`, until SIGTERM or SIGINT: starts
// the add-on (applying the default policy when none is), runs the commands other quarantinectl
// runs send meanwhile (clients that come while the add-on starts wait in the socket's queue),
// and runs a maintenance pass at once. SIGHUP reopens the host log, reads the setup file again
// (restarting the add-on when it changed, with the old setup kept when the new one does not
// read or does not start) and runs a maintenance pass. Tells systemd ($NOTIFY_SOCKET) when it
// is ready, reloading and stopping; logs to the journal when systemd reads standard error,
// else to the host log. Its exit status.
int RunDaemon(const GlobalOptions& options, const std::string& home);

}  // namespace QuarantineCtl
