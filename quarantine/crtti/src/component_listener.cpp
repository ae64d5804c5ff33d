/*
 * Lets a host add and remove listener records, and turns backend events into calls on those
 * records. Registration and removal are noexcept, so their failures end up in the host log. An
 * event handler first writes a log line, then builds C records on its own stack, then walks the
 * registry with ForEach and calls the matching function pointer of each listener that has one. The
 * event handlers have no try block, so an exception raised while logging or converting goes to
 * whoever raised the event.
 */
#include <string>

#include "issue_wrapper.h"
#include "listener_registry.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"
#include "record_conversions.h"

// The host listeners, and the backend's events that reach them.
namespace Quarantine {

// Zero in *id is the failure answer, both for a null listener and for an exception. The id pointer
// itself may be null, and then the new identifier appears only in the log line.
void QuarantineComponent::RegisterListener(_QuarantineListener* listener, uint32_t* id) noexcept {
    try {
        if (!listener) {
            if (id) {
                *id = 0;
            }
            LogError("Can't register listener: No listener");
            return;
        }
        const uint32_t registered = listeners_->Register(listener);
        if (id) {
            *id = registered;
        }
        LogToHost(logger_, CRTTI_LOG_INFO, "Registered listener with ID " + std::to_string(registered));
    } catch (...) {
        if (id) {
            *id = 0;
        }
        LogError("Can't register listener: " + DescribeCurrentException());
    }
}

void QuarantineComponent::UnregisterListener(uint32_t id) noexcept {
    try {
        listeners_->Unregister(id);
        LogToHost(logger_, CRTTI_LOG_INFO, "Unregistered listener with ID " + std::to_string(id));
    } catch (...) {
        LogError("Can't unregister listener: " + DescribeCurrentException());
    }
}

void QuarantineComponent::OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive,
                                                                   StatusCode status,
                                                                   const Common::Error& error) {
    if (status == StatusCode::Success) {
        BackendLog(CRTTI_LOG_INFO, "Archive '" + archive.archive + "' has been restored by maintenance");
    } else {
        BackendLog(CRTTI_LOG_ERROR,
                   "Archive '" + archive.archive +
                       "' could not be restored by maintenance: " + FormatStatusMessage(status, error));
    }
    const IssueReference issue(status, error);
    // The issue and the entry are locals, so the pointers a listener receives are good only during
    // its call.
    const _QuarantineEntry entry = ToEntry(archive);
    listeners_->ForEach([&](_QuarantineListener& listener) {
        // A listener may leave a function pointer null to ignore that event, so each pointer is
        // tested before use.
        if (listener.restored_by_config) {
            listener.restored_by_config(&listener, &entry, static_cast<int32_t>(status), issue.Get());
        }
    });
}

void QuarantineComponent::OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request,
                                                                 StatusCode status,
                                                                 const Common::Error& error) {
    BackendLog(CRTTI_LOG_ERROR,
               "Archive '" + request.archiveID +
                   "' could not be deleted by retention schedule: " + FormatStatusMessage(status, error));
    const IssueReference issue(status, error);
    // The record borrows the text of request.archiveID without copying it, so the request has to
    // stay unchanged until ForEach returns.
    const _DeleteFromQuarantineRequest record{request.archiveID.c_str()};
    listeners_->ForEach([&](_QuarantineListener& listener) {
        if (listener.scheduled_deletion_failed) {
            listener.scheduled_deletion_failed(&listener, &record, issue.Get());
        }
    });
}

void QuarantineComponent::OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) {
    BackendLog(CRTTI_LOG_INFO, "Archive '" + archive.archive + "' has been deleted by retention schedule");
    const _QuarantineEntry entry = ToEntry(archive);
    listeners_->ForEach([&](_QuarantineListener& listener) {
        if (listener.scheduled_deletion_completed) {
            listener.scheduled_deletion_completed(&listener, &entry);
        }
    });
}

// The callback is ignored and the result is a constant 0, so no context is ever reported.
int32_t QuarantineComponent::EnumerateImpersonationContexts(const ContextCallback&) { return 0; }

}  // namespace Quarantine
