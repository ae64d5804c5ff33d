#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/json.h>

#include "abi/quarantine.h"
#include "cli/command.h"
#include "cli/issue.h"

namespace QuarantineCtl {

// A policy as the lower interface takes it.
struct PolicySettings {
    std::string name;
    uint32_t retention = 0;
    uint32_t cleanset = 0;
};

// The policy quarantinectl applies when the backend has none applied: archives are kept 30
// days, a restored file is not quarantined again for 7 days.
PolicySettings DefaultPolicy();

// Applies the policy through the lower interface (none: revokes the applied one); the issue
// when it failed.
std::optional<Issue> ApplyPolicy(_QuarantineLowerInterface& lower, const std::optional<PolicySettings>& policy);

// Applies the policy through the lower interface (none: revokes the applied one) and, when
// that worked, notes it in the state directory: the tables offer no way to read the applied
// policy back, so `policy show` tells what this tool last applied there. The issue when it
// failed.
std::optional<Issue> ApplyAndNotePolicy(Session& session, const std::optional<PolicySettings>& policy);

// What the note says: the policy applied, or none when it was revoked, and when.
struct PolicyNote {
    std::optional<PolicySettings> applied;
    int64_t time = 0;
};

// The note ({"applied": true, "name", "retention", "cleanset", "time"} or {"applied": false,
// "time"}); none when this tool never applied or revoked one on the state directory. Throws
// std::runtime_error naming the note and what is wrong with it when it is damaged.
std::optional<PolicyNote> NotedPolicy(const std::string& home);

}  // namespace QuarantineCtl
