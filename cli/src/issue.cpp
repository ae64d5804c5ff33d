/*
 * Turns the C-style issue objects, whose accessors are function pointers taking the object itself,
 * into plain Issue values and texts.
 */
#include "cli/issue.h"

#include "abi/quarantine_status_names.h"

namespace QuarantineCtl {
namespace {

constexpr char POLICY_NOT_APPLIED[] = "Not allowed: policy not applied";

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

Issue ReadIssue(_QuarantineIssue* issue) {
    Issue read;
    read.status = issue->status_code(issue);
    read.name = Text(issue->status_name(issue));
    read.message = Text(issue->message(issue));
    return read;
}

// A null issue means success and gives nullopt. Anything else is used up: its texts are copied
// first, because the object must not be read after its release.
std::optional<Issue> TakeIssue(_QuarantineIssue* issue) {
    if (!issue) {
        return std::nullopt;
    }
    Issue read = ReadIssue(issue);
    issue->release(issue);
    return read;
}

std::string DescribeIssue(const Issue& issue) { return issue.name + ": " + issue.message; }

std::string StatusName(int32_t status) {
    // Codes outside the table get a made-up name: -1 gives "Status-1".
    if (status >= 0 && status < QUARANTINE_STATUS_NAME_COUNT) {
        return QUARANTINE_STATUS_NAMES[status];
    }
    return "Status" + std::to_string(status);
}

bool IsPolicyNotApplied(const Issue& issue) {
    return issue.status == QUARANTINE_STATUS_ERROR_NOT_ALLOWED && issue.message == POLICY_NOT_APPLIED;
}

}  // namespace QuarantineCtl
