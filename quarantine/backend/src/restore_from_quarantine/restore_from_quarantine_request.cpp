/*
 * Converts restore requests to the JSON texts that are stored and audited, reads the stored one
 * back, and decides whether and where an archive may be restored. A request travels as text:
 * SerializeStoredRestoreRequest writes it and ParseStoredRestoreRequest reads it when the restore
 * task runs. The task then calls RestoreDestination to build the target path and
 * RefusalForDestination to check it. Refusals come back as a TaskResult, while a bad directory or
 * file name is thrown with its status attached.
 */
#include "restore_from_quarantine/restore_from_quarantine_request.h"

#include <fcntl.h>

#include <cerrno>

#include <json/json.h>

#include "common/error.h"
#include "common/no_link_path.h"
#include "common/os_path.h"
#include "common/unique_fd.h"
#include "json-utils/json_utils.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

constexpr char STORED_REQUEST_SUBJECT[] = "task restore request";
constexpr char WITHOUT_XATTRS_KEY[] = "without_xattrs";

// An absent location is written as an explicit null, so the key is there in both forms. An empty
// string stays a string and is not mistaken for an absent location.
Json::Value LocationValue(const RestoreRequest& request) {
    return request.location ? Json::Value(*request.location) : Json::Value(Json::nullValue);
}

// Only when asked: the requests stored before the option read the same.
void AddWithoutExtendedAttributes(Json::Value& root, const RestoreRequest& request) {
    if (request.withoutExtendedAttributes) {
        root[WITHOUT_XATTRS_KEY] = true;
    }
}

// The status goes in twice, as the result's own and attached to the error, so code that is handed
// only the error can still get it back with GetStatusCode.
TaskResult Refusal(StatusCode status, const std::string& message) {
    return {status, SetStatusCode(status, COMMON_LOGIC_ERROR(message))};
}

// Accepts exactly one path component. "." and ".." name directories, a '/' would lead out of the
// chosen directory, and a NUL would cut the path short in a system call. "a..b" passes; "../b"
// fails on its slash.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string SerializeStoredRestoreRequest(const RestoreRequest& request) {
    Json::Value root(Json::objectValue);
    root["location"] = LocationValue(request);
    AddWithoutExtendedAttributes(root, request);
    return JsonUtils::ToCompactString(root);
}

StoredRestoreRequest ParseStoredRestoreRequest(const std::string& text) {
    const JsonUtils::JsonParser parser(STORED_REQUEST_SUBJECT, text);
    StoredRestoreRequest stored;
    if (!parser.IsNull("location")) {
        stored.location = parser.AsString("location");
    }
    // The key is written only when the option is on, so its presence is tested before its value is
    // read; a text without it gives false.
    stored.withoutExtendedAttributes =
        parser.HasMember(WITHOUT_XATTRS_KEY) && parser.AsBool(WITHOUT_XATTRS_KEY);
    return stored;
}

std::string SerializeRestoreAuditRequest(const std::string& taskID, const RestoreRequest& request) {
    Json::Value root(Json::objectValue);
    root["task_id"] = taskID;
    root["archive_id"] = request.archiveID;
    root["location"] = LocationValue(request);
    AddWithoutExtendedAttributes(root, request);
    return JsonUtils::ToCompactString(root);
}

// The legacy conversion builds its own "<archive>.zip" name, so a change of the suffix has to be
// made in both places.
std::string ArchiveZipPath(const std::string& archiveDirectory, const std::string& archiveID) {
    return Common::OsPathJoin(archiveDirectory, archiveID + ".zip");
}

std::optional<TaskResult> RefusalForClosedArchive(const std::string& archiveID, ArchiveState state) {
    switch (state) {
        // These two states give no refusal, so a caller must rule them out before it dereferences
        // the result, as Restore does.
        case ArchiveState::Unknown:
        case ArchiveState::Quarantined:
            return std::nullopt;
        case ArchiveState::Restored:
            return Refusal(StatusCode::ErrorNoArchive,
                           "Archive with ID '" + archiveID + "' has already been restored");
        case ArchiveState::Deleted:
            return Refusal(StatusCode::ErrorNoArchive,
                           "Archive with ID '" + archiveID + "' has already been deleted");
        case ArchiveState::DeletedByRetention:
            return Refusal(StatusCode::ErrorNoArchive,
                           "Archive ID '" + archiveID + "' has already been deleted by retention schedule");
    }
    // Reached when the value matches no case above; the number goes into the message because there
    // is no name to print.
    return Refusal(StatusCode::ErrorInternal, "Archive with ID '" + archiveID + "' has unknown state: " +
                                                  std::to_string(static_cast<int32_t>(state)));
}

TaskResult UnknownArchiveRefusal(const std::string& archiveID) {
    return Refusal(StatusCode::ErrorArchiveUnknown, "Got unknown archive ID: '" + archiveID + "'");
}

std::string RestoreDestination(const std::string& directory, const Core::ArchiveInfo& info) {
    if (!Common::IsFullPath(directory)) {
        throw SetStatusCode(StatusCode::ErrorBadPath, COMMON_LOGIC_ERROR("Not a full path: '" + directory + "'"));
    }
    // Checked as the bytes the name stands for: an escaped "%2F" would be a '/'.
    const std::string name = Core::OriginalFileName(info);
    if (!IsPlainFileName(name)) {
        // The message quotes the recorded form, since the decoded name may hold a slash or a NUL.
        throw SetStatusCode(StatusCode::ErrorBadPath,
                            COMMON_LOGIC_ERROR("Recorded file name is not a plain name: '" + info.file + "'"));
    }
    return Common::OsPathJoin(directory, name);
}

std::optional<TaskResult> RefusalForDestination(const std::string& directory, const std::string& destination,
                                                const OwnPaths& own) {
    const Common::UniqueFd opened(Common::OpenNoLinks(AT_FDCWD, directory, O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Only a link is refused here. Another failure to open, such as a missing directory, goes on
    // to the own-path check. errno belongs to the open just above, so no other call may come
    // between.
    if (!opened.Valid() && errno == ELOOP) {
        return Refusal(StatusCode::ErrorNotAllowed,
                       "Not allowed: the path of location '" + directory + "' has a symbolic link in it");
    }
    TaskResult ownPath = RefuseOwnPath(destination, own);
    if (ownPath.status != StatusCode::Success) {
        return ownPath;
    }
    return std::nullopt;
}

}  // namespace Quarantine
