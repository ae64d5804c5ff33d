#pragma once

#include <string>

#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/status/status_result.h"

namespace Quarantine {

// Launches a posted request as a host caller would and waits for its task to end; the result
// is the refused launch or the task's outcome. A launch refused before the request was taken
// leaves it posted: it is aborted then with `abortReason`, so that nobody launches it later by
// surprise.
StatusResult LaunchAndWait(DataBusInterface& backend, const std::string& taskID, const std::string& abortReason);

}  // namespace Quarantine
