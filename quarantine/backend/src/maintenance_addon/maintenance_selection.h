#pragma once

#include <set>
#include <string>

#include "maintenance_addon/maintenance_workflow.h"

namespace Quarantine {

// The MD5 hashes a maintenance configuration text lists, in upper case. Malformed and
// repeated ones (in any letter case) are logged and skipped. Throws Common::Error when the
// text is no INI text.
std::set<std::string> SelectMaintenanceHashes(const std::string& text, const MaintenanceLog& log);

}  // namespace Quarantine
