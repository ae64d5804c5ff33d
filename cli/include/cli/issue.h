#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "abi/quarantine.h"

namespace QuarantineCtl {

// What an issue of the add-on said.
struct Issue {
    int32_t status = QUARANTINE_STATUS_ERROR_INTERNAL;
    std::string name;     // "ErrorNotAllowed"
    std::string message;  // "Not allowed: ..."
};

// Reads and releases the issue; none for null.
std::optional<Issue> TakeIssue(_QuarantineIssue* issue);
// Reads an issue the caller does not own.
Issue ReadIssue(_QuarantineIssue* issue);

// "STATUS-NAME: message", as the tool reports a refusal or failure.
std::string DescribeIssue(const Issue& issue);

// The name of a status code ("ErrorNotAllowed"), for answers that give the code alone;
// "Status<n>" for a code this tool does not know.
std::string StatusName(int32_t status);

// The backend's refusal of a quarantine while no policy is applied.
bool IsPolicyNotApplied(const Issue& issue);

}  // namespace QuarantineCtl
