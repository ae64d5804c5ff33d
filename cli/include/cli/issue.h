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

// What damage of an archive the archive reader's message tells, in words ("its authentication
// code does not match"); none for a message that tells no damage.
std::optional<std::string> ArchiveDamage(const std::string& message);

// The issue's message in words a person acts on: a damaged archive, or a driver error of a
// known cause (no space left, ...), named with what to do; any other message as it is.
std::string IssueWords(const Issue& issue);

// "STATUS-NAME: words" (IssueWords), as the tool reports a refusal or failure; the status name
// stays first, for scripts.
std::string DescribeIssue(const Issue& issue);

// The name of a status code ("ErrorNotAllowed"), for answers that give the code alone;
// "Status<n>" for a code this tool does not know.
std::string StatusName(int32_t status);

// The backend's refusal of a quarantine while no policy is applied.
bool IsPolicyNotApplied(const Issue& issue);

}  // namespace QuarantineCtl
