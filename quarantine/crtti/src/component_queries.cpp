/*
 * Answers host queries and takes host settings: C records are turned into backend types, backend_
 * is called, and its answers go back as C records through the caller's callback. An issue slot is
 * nulled first and filled on failure, so a non-null slot after the return means the call failed.
 * LaunchMaintenance and IsFileRestoredFromQuarantine have no such slot and use their return value
 * and the log. The methods are noexcept, so an exception that got past their catch blocks would
 * end the process.
 */
#include <string>

#include "issue_wrapper.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"
#include "record_conversions.h"

// Queries and settings for host callers. Answers come on the calling thread before the
// operation returns.
namespace Quarantine {
namespace {

template <typename Callback>
Callback RequiredCallback(Callback callback) {
    // A null pointer wrapped in a lambda would look like a usable callable and fail only at the
    // first entry, so null is refused before the wrapping.
    if (!callback) {
        throw SetStatusCode(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("No callback"));
    }
    return callback;
}

void ClearIssue(_QuarantineIssue** issue) {
    if (issue) {
        *issue = nullptr;
    }
}

ArchiveInfoCallback EntryCallback(_QuarantineEntryCallback callback, void* context) {
    // The entry lives on this lambda's stack, so the pointer is good only until the caller's
    // callback returns.
    return [callback, context](const Core::ArchiveInfo& archive) {
        const _QuarantineEntry entry = ToEntry(archive);
        callback(&entry, context);
    };
}

}  // namespace

int32_t QuarantineComponent::LaunchMaintenance() noexcept {
    try {
        return backend_->LaunchMaintenance();
    } catch (...) {
        LogError("Can't launch maintenance: " + DescribeCurrentException());
        return static_cast<int32_t>(StatusCode::ErrorInternal);
    }
}

void QuarantineComponent::ListArchives(const _QuarantineQueryParameters* parameters,
                                       _QuarantineEntryCallback callback, void* context,
                                       _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        // Both arguments are evaluated before the backend is entered, so a bad parameter record or
        // a null callback fails with no entry reported. When both are bad, the language does not
        // fix which one the issue is about.
        backend_->ListArchives(ToQueryParameters(parameters), EntryCallback(RequiredCallback(callback), context));
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

void QuarantineComponent::ReportArchiveInfo(const char* archiveID, _QuarantineEntryCallback callback,
                                            void* context, _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        const std::string id = ArchiveIdentifier(archiveID, "archive identifier");
        backend_->ReportArchiveInfo(id, EntryCallback(RequiredCallback(callback), context));
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

void QuarantineComponent::ReportActivities(const _QuarantineActivityQueryParameters* parameters,
                                           _QuarantineActivityCallback callback, void* context,
                                           _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        const ActivityQueryParameters query = ToActivityQueryParameters(parameters);
        // Called only for its throw; the lambda below captures callback itself.
        RequiredCallback(callback);
        backend_->ReportActivities(query, [callback, context](const ActivityDatabaseEntry& entry,
                                                              const std::optional<ActivityDatabaseProgress>& progress) {
            const ActivityRecord activity(entry, progress);
            callback(activity.Get(), context);
        });
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

void QuarantineComponent::GetStatistics(_QuarantineStatisticsCallback callback, void* context,
                                        _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        // Checked first, so the backend is not asked for figures that nobody can receive.
        RequiredCallback(callback);
        const _QuarantineStatistics statistics{backend_->GetStatistics()};
        callback(&statistics, context);
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

void QuarantineComponent::ApplyPolicy(const _QuarantinePolicy* policy, _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        // A null policy is a valid call that revokes the policy. A record that fails to convert
        // throws before the backend is reached.
        if (policy) {
            backend_->ApplyPolicy(ToPolicyConfig(*policy));
        } else {
            backend_->RevokePolicy();
        }
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

void QuarantineComponent::UpdateUploadConstraints(const _SamplesUploadConfiguration* configuration,
                                                  _QuarantineIssue** issue) noexcept {
    ClearIssue(issue);
    try {
        backend_->UpdateUploadConstraints(ToUploadConstraints(configuration));
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

int32_t QuarantineComponent::IsFileRestoredFromQuarantine(const _QuarantineCleansetRequest* request) noexcept {
    try {
        const std::optional<CleansetStatusRequest> lookup = ToCleansetStatusRequest(request);
        // A request that yields no lookup gives -1 without a log line, a thrown error gives -1
        // with one.
        return lookup ? backend_->IsFileRestoredFromQuarantine(*lookup) : -1;
    } catch (...) {
        LogError("Failed to query quarantine cache: " + DescribeCurrentException());
        return -1;
    }
}

}  // namespace Quarantine
