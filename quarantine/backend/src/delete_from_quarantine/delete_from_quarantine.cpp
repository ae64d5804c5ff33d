/*
 * Deletes a quarantined archive's zip file and has the database forget it, either on request or on
 * a schedule. The factory checks a request, renders it as JSON and builds the task, handing over
 * its callbacks and listener. The task does its work under the archive's queue: it looks at the
 * recorded state, then at the file, saves the metadata, forgets the archive and finally removes
 * the file. Failures come back as a TaskResult, and the listener hears of the outcome only for
 * scheduled runs.
 */
#include "delete_from_quarantine/delete_from_quarantine.h"

#include <json/json.h>

#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "json-utils/json_utils.h"
#include "log_levels.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

// Archive ID "42" maps to the file 42.zip in the directory. Validation and deletion both build the
// path here, so they look at the same file.
std::string ArchivePath(const std::string& directory, const std::string& archiveID) {
    return Common::OsPathJoin(directory, archiveID + ".zip");
}

// The status is attached to the error itself as well as returned beside it, so it survives when
// only the error is passed on.
Common::Error UnknownArchive(const std::string& archiveID) {
    return SetStatusCode(StatusCode::ErrorArchiveUnknown,
                         COMMON_LOGIC_ERROR("Got unknown archive ID: '" + archiveID + "'"));
}

}  // namespace

DeleteFromQuarantineTaskFactory::DeleteFromQuarantineTaskFactory(std::string archiveDirectory,
                                                                 DataBusListenerInterface& listener,
                                                                 ArchiveStateCallback archiveState,
                                                                 ForgetDeletedArchiveCallback forgetArchive,
                                                                 ArchiveRecordCallback archiveRecord)
    : archiveDirectory_(std::move(archiveDirectory)),
      listener_(listener),
      archiveState_(std::move(archiveState)),
      forgetArchive_(std::move(forgetArchive)),
      archiveRecord_(std::move(archiveRecord)) {}

TaskResult DeleteFromQuarantineTaskFactory::ValidateRequest(const DeleteRequest& request) const {
    // The history is asked only when the file is missing. With no file and state Restored the
    // request passes; with no file and state Unknown it is refused. No queue is locked here, so
    // the answer may be outdated by the time the task runs, and DeleteArchive checks again.
    if (!Common::FileExist(ArchivePath(archiveDirectory_, request.archiveID)) &&
        archiveState_(request.archiveID) == ArchiveState::Unknown) {
        return {StatusCode::ErrorArchiveUnknown, UnknownArchive(request.archiveID)};
    }
    return {StatusCode::Success, Common::Error()};
}

std::string DeleteFromQuarantineTaskFactory::SerializeRequest(const std::string& taskID,
                                                              const DeleteRequest& request) const {
    Json::Value root(Json::objectValue);
    root["task_id"] = taskID;
    root["archive_id"] = request.archiveID;
    return JsonUtils::ToCompactString(root);
}

// The callbacks are copied into the task, but the listener is passed by reference and must outlive
// every task made here.
std::unique_ptr<Task> DeleteFromQuarantineTaskFactory::CreateTask(bool bySchedule, const std::string& taskID,
                                                                  const std::string& archiveID) const {
    return std::make_unique<DeleteFromQuarantineTask>(bySchedule, taskID, archiveID, archiveDirectory_,
                                                      listener_, archiveState_, forgetArchive_, archiveRecord_);
}

// archiveIDValue_ is copied from the member archiveID_, not from the parameter, which has been
// moved from by then. This relies on archiveID_ being declared first in the class. The second copy
// exists because GetArchiveID returns a reference to an optional.
DeleteFromQuarantineTask::DeleteFromQuarantineTask(bool bySchedule, std::string taskID, std::string archiveID,
                                                   std::string archiveDirectory,
                                                   DataBusListenerInterface& listener,
                                                   ArchiveStateCallback archiveState,
                                                   ForgetDeletedArchiveCallback forgetArchive,
                                                   ArchiveRecordCallback archiveRecord)
    : bySchedule_(bySchedule),
      taskID_(std::move(taskID)),
      archiveID_(std::move(archiveID)),
      archiveDirectory_(std::move(archiveDirectory)),
      listener_(listener),
      archiveState_(std::move(archiveState)),
      forgetArchive_(std::move(forgetArchive)),
      archiveRecord_(std::move(archiveRecord)),
      archiveIDValue_(archiveID_) {}

const std::string& DeleteFromQuarantineTask::Describe() const {
    // Static because a reference is returned, which needs a string that outlives the call.
    static const std::string name = DeleteFromQuarantineTaskFactory::TAG_ACTIVITY_NAME;
    return name;
}

// Turns a thrown Common::Error into a result carrying the status stored in that error; other
// exception types pass through to the caller. Returned and thrown failures thus meet at the single
// listener call below.
TaskResult DeleteFromQuarantineTask::Perform(TaskContext& context) {
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    try {
        result = DeleteArchive(context);
    } catch (const Common::Error& error) {
        result = {GetStatusCode(error), error};
    }
    if (result.status != StatusCode::Success && bySchedule_) {
        listener_.OnDeleteFromQuarantineByScheduleFailed(DeleteRequest{archiveID_}, result.status,
                                                         result.error);
    }
    return result;
}

TaskResult DeleteFromQuarantineTask::DeleteArchive(TaskContext& context) {
    // Taken before the state is read, so that another task using this archive's queue cannot
    // change the state or the file between the checks and the deletion.
    const auto archiveQueue = context.LockTaskQueueByArchiveID(archiveID_);
    const std::string zip = ArchivePath(archiveDirectory_, archiveID_);
    const ArchiveState state = archiveState_(archiveID_);
    // An archive that is already gone counts as success, so repeating a deletion is harmless.
    // These returns skip the completion callback even for a scheduled run. Unknown and the
    // remaining states go on to the file check.
    switch (state) {
        case ArchiveState::Restored:
            context.Log(LOG_WARNING, "Archive has already been restored");
            return {StatusCode::Success, Common::Error()};
        case ArchiveState::Deleted:
            context.Log(LOG_WARNING, "Archive has already been deleted");
            return {StatusCode::Success, Common::Error()};
        case ArchiveState::DeletedByRetention:
            context.Log(LOG_WARNING, "Archive has already been deleted by retention schedule");
            return {StatusCode::Success, Common::Error()};
        default:
            break;
    }
    const bool exists = Common::FileExist(zip);
    // Unknown alone is not a refusal: a zip that is on disk without a recorded state is still
    // deleted.
    if (state == ArchiveState::Unknown && !exists) {
        return {StatusCode::ErrorArchiveUnknown, UnknownArchive(archiveID_)};
    }
    if (!exists) {
        // The database forgets an archive whose file is gone all the same.
        forgetArchive_(archiveID_, bySchedule_);
        return {StatusCode::ErrorNoArchive,
                SetStatusCode(StatusCode::ErrorNoArchive,
                              COMMON_LOGIC_ERROR("Archive '" + archiveID_ +
                                                 ".zip' with quarantined sample not found"))};
    }
    // Must come before the next two steps, which remove both sources of this information: the
    // database row and the zip.
    const Core::ArchiveInfo info = ArchiveRecord(context, zip);
    // Forgetting comes before the file is removed, so if the callback throws, the zip is still in
    // place.
    forgetArchive_(archiveID_, bySchedule_);
    Common::DeleteFileIfExist(zip);
    if (bySchedule_) {
        listener_.OnDeleteFromQuarantineByScheduleCompleted(info);
    }
    return {StatusCode::Success, Common::Error()};
}

// A damaged archive must still go: its database row (read before it is forgotten) stands in
// for the unreadable metadata.
Core::ArchiveInfo DeleteFromQuarantineTask::ArchiveRecord(TaskContext& context, const std::string& zip) const {
    try {
        return Core::ReadArchiveInfo(zip);
    } catch (const Common::Error& error) {
        context.Log(LOG_WARNING, "Can't read metadata of archive, deleting it as recorded: " +
                                     error.ToCompactString());
    }
    // Reached only when the zip's metadata could not be read. Without a row either, the result
    // names just the archive ID and leaves the other fields at their defaults, so the deletion can
    // still go ahead.
    if (std::optional<Core::ArchiveInfo> record = archiveRecord_(archiveID_)) {
        return *record;
    }
    Core::ArchiveInfo info;
    info.archive = archiveID_;
    return info;
}

}  // namespace Quarantine
