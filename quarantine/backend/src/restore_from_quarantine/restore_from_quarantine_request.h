#pragma once

#include <optional>
#include <string>

#include "file_access/own_paths.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// What a restore task reads back from its stored request.
struct StoredRestoreRequest {
    std::optional<std::string> location;
    bool withoutExtendedAttributes = false;
};

// The stored request: {"location": string or null}, and "without_xattrs": true when asked.
std::string SerializeStoredRestoreRequest(const RestoreRequest& request);
// Throws Common::Error when the text is not that form.
StoredRestoreRequest ParseStoredRestoreRequest(const std::string& text);
// The audit form: {"archive_id", "location", "task_id"}, and "without_xattrs" as stored.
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

// The refusal of a destination in `directory` (a full path) that the restore must not write:
// one whose directory's path has a symbolic link in it (a user who owns a directory on the
// way could point it at one of root's), or one of the quarantine's own files; none otherwise.
std::optional<TaskResult> RefusalForDestination(const std::string& directory, const std::string& destination,
                                                const OwnPaths& own);

}  // namespace Quarantine
