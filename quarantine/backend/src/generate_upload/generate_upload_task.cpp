/*
 * Runs one upload task: parses the stored request, backs the file up into a private ".part" file
 * in the uploads cache, renames it to its ".zip" name and asks the upload constraints about it. An
 * accepted archive is handed over by ID through the postUpload callback; a refused one is deleted.
 * The list of artifacts, owned by Perform and updated by PerformImpl, tells which file must be
 * removed if the work fails midway.
 */
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "log_levels.h"
#include "common/os_path.h"
#include "generate_upload/generate_upload.h"
#include "generate_upload/generate_upload_request.h"
#include "generate_upload/upload_artifact.h"
#include "perform_quarantine/perform_quarantine_archive.h"
#include "quarantine/core/quarantine_core.h"
#include "task_framework/progress_report.h"
#include "task_framework/task_failure.h"
#include "vfs/vfs_common.h"

namespace Quarantine {

// archiveIDValue_ is copied from the member, not from the moved-out parameter, so archiveID_ must
// stay declared before it in the class.
GenerateUploadTask::GenerateUploadTask(std::string taskID, std::string archiveID, std::string requestText,
                                       GenerateUploadEnvironment environment)
    : taskID_(std::move(taskID)),
      requestText_(std::move(requestText)),
      environment_(std::move(environment)),
      archiveID_(std::move(archiveID)),
      archiveIDValue_(archiveID_) {}

const std::string& GenerateUploadTask::Describe() const {
    // The static string lives past the call, so the returned reference stays valid.
    static const std::string name = GenerateUploadTaskFactory::TAG_ACTIVITY_NAME;
    return name;
}

TaskResult GenerateUploadTask::Perform(TaskContext& context) {
    TaskPerformRequest request;
    try {
        // A text that can't be parsed ends the task here, before any lock is taken or file
        // created.
        request = ParseStoredGenerateUploadRequest(requestText_);
    } catch (const Common::Error& error) {
        return {StatusCode::ErrorInternal, error};
    }
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    // Declared outside the try so that it still names the leftover file after PerformImpl has
    // thrown.
    std::vector<std::string> artifacts;
    try {
        result = PerformImpl(context, request, artifacts);
    } catch (const CancelError&) {
        result = context.MakeCancelError();
    } catch (const Common::Error& error) {
        result = {StatusOfTaskFailure(error), error};
    }
    if (result.status != StatusCode::Success) {
        DeleteTemporaryArtifacts(context, artifacts);
    }
    return result;
}

TaskResult GenerateUploadTask::PerformImpl(TaskContext& context, const TaskPerformRequest& request,
                                           std::vector<std::string>& artifacts) {
    // Held until this method returns, so the backup, the constraint check and the hand-over all
    // happen under the lock for this file path.
    const auto fileQueue = context.LockTaskQueueByFilePath(request.file);
    EnsureUploadsCacheDirectory(environment_.uploadsCacheDirectory);
    const std::string partPath = Common::OsPathJoin(environment_.uploadsCacheDirectory, archiveID_ + ".part");
    const std::string zipPath = UploadArtifactPath(environment_.uploadsCacheDirectory, archiveID_);
    if (request.user) {
        // The impersonation provider of this platform offers no user identities.
        throw SetStatusCode(StatusCode::ErrorInternal,
                            COMMON_LOGIC_ERROR("Can't query " + std::string(request.user->uac ? "limited" : "primary") +
                                               "security token for user '" + request.user->name +
                                               "', SID: " + request.user->sid));
    }
    // A copy of a user's file: readable by the service alone.
    CreatePrivateFile(partPath);
    // Recorded as soon as the file exists: an error or cancellation during the backup then lets
    // Perform delete the partial archive.
    artifacts.push_back(partPath);
    const Core::BackupMetaInfo meta{request.threat, request.initiator, request.entitlements, archiveID_,
                                    std::string(),  0,                 0,                    request.attributes};
    TaskProgress progress(context);
    // A copy that lives only until it is sent: the fast setting, whatever the archives use.
    const Core::ArchiveInfo info =
        Core::OpenFileForBackup(VirtFS::VfsFilePath(request.file), request.fileid, meta, partPath,
                                environment_.archivePassword, PkZip::ZIP_DEFLATE_FAST, progress,
                                environment_.fileSystem,
                                environment_.errorDecorator, *environment_.backupOperator)
            ->Backup();
    // The ".zip" name appears after the backup has finished, so a partial archive never carries
    // it. If the rename throws, the list still holds the ".part" name, which is the one on disk.
    Common::OsPathRename(partPath, zipPath);
    artifacts.back() = zipPath;
    context.Log(LOG_INFO, "Original sample '" + request.file + "' has been archived successfully");

    // The constraints judge the size and attributes that the backup reported, not those recorded
    // when the request was validated.
    const UploadConstraintsRequest candidate{
        request.file, info.filesize, (info.attributes & Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE) != 0};
    const bool passed = environment_.uploadConstraints.PassUploadConstraints(
        candidate, [&context](int level, const std::string& text) { context.Log(level, text); });
    // From here Perform no longer cleans up: the archive either belongs to the upload or is
    // deleted below. An exception from the constraint check above still finds the ".zip" in the
    // list.
    artifacts.clear();
    if (passed) {
        context.Log(LOG_INFO, "Original sample is ready for upload as '" + archiveID_ + "' archive");
        environment_.postUpload(archiveID_);
    } else {
        DeleteTemporaryArtifacts(context, {zipPath});
    }
    // A refusal by the constraints also ends in Success; the task fails on errors and
    // cancellation, not on that decision.
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
