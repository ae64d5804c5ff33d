#pragma once

#include <functional>
#include <string>

#include "cli/addon_host.h"
#include "cli/command.h"
#include "cli/command_service.h"
#include "host/config.h"
#include "host/service_loop.h"

namespace QuarantineCtl {

// The host configuration of `quarantinectl daemon`: that of every command (HostConfigFor),
// with autorun on and the drop directory "<home>/autorun" (Host::ConfigureServiceAutorun).
Host::Config DaemonHostConfigFor(const std::string& home);

// Serves the started add-on until SIGTERM or SIGINT (Host::ServeUntilStopped), reporting on
// standard error, after applying the default policy when none is, and runs the commands the
// other quarantinectl runs send meanwhile on `commands` (made as soon as the state directory
// was taken, so that they wait for the add-on rather than for the lock). At the end it runs
// `preStop` (the add-on's pre-stop, which ends the commands' tasks) and waits for the commands;
// the caller stops the add-on afterwards.
void RunDaemon(Session& session, CommandService& commands, Host::ServiceSignals& signals,
               const std::function<void()>& preStop);

}  // namespace QuarantineCtl
