#pragma once

#include <string>

#include "perform_autorun/autorun_monitor.h"
#include "quarantine/backend/data_bus_interface.h"

namespace Quarantine {

// Runs one request object of a request file: a maintenance pass is launched; a quarantine,
// restore or deletion is posted, launched and awaited. Every outcome, and a request that
// cannot be read, is logged; nothing is thrown.
void ProcessAutorunRequest(DataBusInterface& backend, const std::string& requestText, const AutoRunLog& log);

}  // namespace Quarantine
