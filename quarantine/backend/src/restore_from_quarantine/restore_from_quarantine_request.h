#pragma once

#include <optional>
#include <string>

#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// The stored request: {"location": string or null}.
std::string SerializeStoredRestoreRequest(const RestoreRequest& request);
// Its location; throws Common::Error when the text is not that form.
std::optional<std::string> ParseStoredRestoreLocation(const std::string& text);
// The audit form: {"archive_id", "location", "task_id"}.
std::string SerializeRestoreAuditRequest(const std::string& taskID, const RestoreRequest& request);

std::string ArchiveZipPath(const std::string& archiveDirectory, const std::string& archiveID);

// The refusal for an archive the history records as restored or deleted, or with a state
// out of range; none for Unknown and Quarantined.
std::optional<TaskResult> RefusalForClosedArchive(const std::string& archiveID, ArchiveState state);
TaskResult UnknownArchiveRefusal(const std::string& archiveID);

// Where the archive's file goes: `directory` joined with the recorded file name. The name
// comes from the archive, which a damaged or planted one controls: anything but one plain
// name in the directory is thrown as ErrorBadPath, and so is a directory that is not a full
// path.
std::string RestoreDestination(const std::string& directory, const Core::ArchiveInfo& info);

}  // namespace Quarantine
