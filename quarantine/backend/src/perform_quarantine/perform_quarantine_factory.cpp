#include <algorithm>
#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "common/uuid.h"
#include "perform_quarantine/perform_quarantine.h"
#include "perform_quarantine/perform_quarantine_request.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

TaskResult FailureOf(const Common::Error& error) { return {GetStatusCode(error), error}; }

// The setup refuses longer waits; a factory made otherwise is held to the same limit.
std::vector<uint32_t> CappedIntervals(std::vector<uint32_t> intervals) {
    // Only the length of a wait is capped; the number of intervals, and with it the number of
    // delete attempts, stays the same.
    for (uint32_t& interval : intervals) {
        interval = std::min(interval, MAX_DELETE_RETRY_INTERVAL_MS);
    }
    return intervals;
}

// What the factory adds to the settings it is given.
PerformQuarantineEnvironment Completed(PerformQuarantineEnvironment environment) {
    environment.deleteRetryIntervals = CappedIntervals(std::move(environment.deleteRetryIntervals));
    environment.ownPaths.directories.push_back(environment.archiveDirectory);
    environment.ownPaths.directories.push_back(environment.uploadsCacheDirectory);
    // Held by shared pointer, so the copies of the environment given to tasks all refer to this
    // one context.
    if (!environment.backupOperator) {
        environment.backupOperator = Core::CreateBackupOperator();
    }
    return environment;
}

}  // namespace

PerformQuarantineTaskFactory::PerformQuarantineTaskFactory(bool forceThreatNameValidation,
                                                           PerformQuarantineEnvironment environment)
    : forceThreatNameValidation_(forceThreatNameValidation),
      environment_(Completed(std::move(environment))) {}

TaskRequestValidation PerformQuarantineTaskFactory::ValidateRequest(const PerformRequest& request,
                                                                    const std::string& policyName,
                                                                    uint32_t retention, uint32_t cleanset,
                                                                    const ValidationLogger& log) const {
    TaskRequestValidation validation;
    if (forceThreatNameValidation_ && Common::StripString(request.threat).empty()) {
        validation.status = StatusCode::ErrorBadThreatName;
        validation.error = SetStatusCode(
            StatusCode::ErrorBadThreatName,
            COMMON_LOGIC_ERROR("Cannot initiate request to perform quarantine when threat name is empty"));
        return validation;
    }
    const std::string archiveID = Common::NewUuidAsStringLower();

    uint64_t attributes = 0;
    std::shared_ptr<ImpersonationAPI::UserIdentity> user;
    RequestFileIdentity posted;
    // Its own files are refused as such, also when reached through a link.
    TaskResult result = RefuseOwnPath(request.file, environment_.ownPaths);
    if (result.status == StatusCode::Success) {
        result = ValidateFileIdentifier(request.fileid);
    }
    if (result.status == StatusCode::Success) {
        try {
            result = ValidateFilePath(request.file, attributes, user, environment_.impersonation, log, &posted);
        } catch (const Common::Error& error) {
            result = FailureOf(error);
        }
    }
    if (result.status == StatusCode::Success) {
        // Files are reached as the service itself: this platform resolves no user.
        Core::NullSecurityContext security;
        try {
            result = Core::RunImpersonated(security, [&] {
                return ValidateDirectoryIsWritable(Common::GetDirectoryName(request.file), archiveID,
                                                   std::string());
            });
        } catch (const Common::Error& error) {
            result = FailureOf(error);
        }
    }
    if (result.status == StatusCode::Success) {
        try {
            validation.request = SerializeStoredPerformRequest(
                request, PerformPolicyValues{policyName, retention, cleanset}, attributes, posted);
            validation.archiveID = archiveID;
        } catch (const Common::Error& error) {
            result = {StatusCode::ErrorInternal, error};
        }
    }
    validation.status = result.status;
    validation.error = result.error;
    return validation;
}

std::string PerformQuarantineTaskFactory::SerializeRequest(const std::string& taskID,
                                                           const PerformRequest& request) const {
    return SerializePerformAuditRequest(taskID, request);
}

std::unique_ptr<Task> PerformQuarantineTaskFactory::CreateTask(const std::string& taskID,
                                                               const std::string& archiveID,
                                                               const std::string& requestText) const {
    // The task gets its own copy of the environment, but the references in it still lead to the
    // backend's services, which must outlive the task.
    return std::make_unique<PerformQuarantineTask>(taskID, archiveID, requestText, environment_);
}

}  // namespace Quarantine
