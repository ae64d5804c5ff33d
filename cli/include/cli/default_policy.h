#pragma once

#include "quarantine/backend/policy_config.h"

namespace QuarantineCtl {

// The policy quarantinectl applies when the backend has none applied: archives are kept 30 days,
// a restored file is not quarantined again for 7 days.
Quarantine::PolicyConfig DefaultPolicy();

}  // namespace QuarantineCtl
