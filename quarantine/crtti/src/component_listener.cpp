#include <string>

#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/crtti/component.h"

namespace Quarantine {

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
}

void QuarantineComponent::OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request,
                                                                 StatusCode status,
                                                                 const Common::Error& error) {
    BackendLog(CRTTI_LOG_ERROR,
               "Archive '" + request.archiveID +
                   "' could not be deleted by retention schedule: " + FormatStatusMessage(status, error));
}

void QuarantineComponent::OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) {
    BackendLog(CRTTI_LOG_INFO, "Archive '" + archive.archive + "' has been deleted by retention schedule");
}

int32_t QuarantineComponent::EnumerateImpersonationContexts(const ContextCallback&) { return 0; }

}  // namespace Quarantine
