#include "cli/issue.h"

#include <array>

namespace QuarantineCtl {
namespace {

constexpr char POLICY_NOT_APPLIED[] = "Not allowed: policy not applied";

// In the order of the status codes, from QUARANTINE_STATUS_SUCCESS on.
constexpr std::array<const char*, 28> STATUS_NAMES = {
    "Success",
    "ErrorCancel",
    "ErrorShutdown",
    "ErrorInternal",
    "ErrorConflict",
    "ErrorNotAllowed",
    "ErrorNoArchive",
    "ErrorNotAFile",
    "ErrorNotFound",
    "ErrorBadPath",
    "ErrorFileBusy",
    "ErrorAccessDenied",
    "ErrorLocationNotFound",
    "ErrorLocationIsNetworkPath",
    "ErrorLocationReadOnly",
    "ErrorTaskNotFound",
    "ErrorExternalAbort",
    "ErrorLocationEncrypted",
    "ErrorFileAlreadyExist",
    "ErrorFileInUseByCurrentProcess",
    "ErrorAccessDeniedNet",
    "ErrorDriverIO",
    "ErrorNativeIO",
    "ErrorArchiveUnknown",
    "ErrorFileBusyByRemoteSystem",
    "ErrorDiskFull",
    "ErrorBadThreatName",
    "ErrorConflictWith3rdPartyAV",
};

std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

Issue ReadIssue(_QuarantineIssue* issue) {
    Issue read;
    read.status = issue->status_code(issue);
    read.name = Text(issue->status_name(issue));
    read.message = Text(issue->message(issue));
    return read;
}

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
    if (status >= 0 && static_cast<size_t>(status) < STATUS_NAMES.size()) {
        return STATUS_NAMES[static_cast<size_t>(status)];
    }
    return "Status" + std::to_string(status);
}

bool IsPolicyNotApplied(const Issue& issue) {
    return issue.status == QUARANTINE_STATUS_ERROR_NOT_ALLOWED && issue.message == POLICY_NOT_APPLIED;
}

}  // namespace QuarantineCtl
