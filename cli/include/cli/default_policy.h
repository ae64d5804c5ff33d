#pragma once

#include <string>

#include "quarantine/backend/policy_config.h"

namespace QuarantineCtl {

// The policy quarantinectl applies when the database records none: archives are kept 30 days,
// a restored file is not quarantined again for 7 days.
Quarantine::PolicyConfig DefaultPolicy();

// Whether the quarantine database at `path` records an applied policy. A database that does
// not exist yet records none. Read before the add-on opens the database. Throws
// std::runtime_error when the database exists but cannot be read.
bool IsPolicyApplied(const std::string& databasePath);

}  // namespace QuarantineCtl
