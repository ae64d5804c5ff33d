#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "common/os_time.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine.h"
#include "perform_quarantine/perform_quarantine_archive.h"
#include "perform_quarantine/perform_quarantine_delete_attempts.h"
#include "perform_quarantine/perform_quarantine_original.h"
#include "perform_quarantine/perform_quarantine_progress.h"
#include "perform_quarantine/perform_quarantine_request.h"
#include "perform_quarantine/perform_quarantine_upload.h"
#include "quarantine/core/quarantine_core.h"
#include "quarantine/status/error_codes.h"
#include "task_framework/task_failure.h"
#include "vfs/vfs_common.h"

namespace Quarantine {
namespace {

// Files a failing run leaves behind and must remove, in the order they came to exist.
using TempArtifacts = std::vector<std::string>;

// One quarantine from the queue locks to the scheduled deletion. The archive is complete,
// durable under its final name and registered before the first attempt to delete the original,
// and it stays a temporary artifact (removed, with its registration, when the run fails) until
// the original is gone: at no moment is the file's only copy at risk, and every state a crash
// can leave is recognised at the next start (see perform_quarantine_recovery.h).
class QuarantineRun {
public:
    QuarantineRun(TaskContext& context, const TaskPerformRequest& request,
                  const PerformQuarantineEnvironment& environment, const std::string& archiveID,
                  Common::Event& cancelEvent, TempArtifacts& artifacts)
        : context_(context),
          request_(request),
          environment_(environment),
          archiveID_(archiveID),
          cancelEvent_(cancelEvent),
          artifacts_(artifacts),
          partPath_(Common::OsPathJoin(environment.archiveDirectory, archiveID + ".part")),
          zipPath_(Common::OsPathJoin(environment.archiveDirectory, archiveID + ".zip")) {}

    TaskResult Run() {
        const auto archiveQueue = context_.LockTaskQueueByArchiveID(archiveID_);
        const auto fileQueue = context_.LockTaskQueueByFilePath(request_.file);
        EnsureArchiveDirectory(environment_.archiveDirectory);
        if (request_.user) {
            // The impersonation provider of this platform offers no user identities.
            throw SetStatusCode(
                StatusCode::ErrorInternal,
                COMMON_LOGIC_ERROR("Can't query " + std::string(request_.user->uac ? "limited" : "primary") +
                                   "security token for user '" + request_.user->name +
                                   "', SID: " + request_.user->sid));
        }
        Core::SecurityContext& security = *environment_.backupOperator;
        // Checked again: a directory of the path may have been swapped for a link since posting.
        const TaskResult own = RefuseOwnPath(request_.file, environment_.ownPaths);
        if (own.status != StatusCode::Success) {
            throw own.error;
        }

        OriginalFile original(request_.file, archiveID_, request_.posted);
        const std::optional<Core::ArchiveInfo> info = Backup(security, original);
        if (!info) {
            return context_.MakeCancelError();
        }
        CommitArchive();
        // Registered before the original goes: after a crash in between, the next start finds a
        // registered archive whose original is still there and finishes the quarantine. A failed
        // registration leaves nothing registered; the archive is removed and the original stays.
        environment_.registerArchive(*info);

        TerminatedProcessesConsumer terminated;
        const DeleteAttempts attempts{context_,
                                      request_.file,
                                      original,
                                      environment_.deleteRetryIntervals,
                                      cancelEvent_,
                                      environment_.fileDeleter,
                                      DeleteFileHints{(request_.attributes & 1) != 0, true},
                                      security,
                                      terminated};
        bool deleted = false;
        try {
            deleted = DeleteOriginalSample(attempts);
        } catch (...) {
            WithdrawRegistration();
            throw;
        }
        if (!deleted) {
            WithdrawRegistration();
            return context_.MakeCancelError();
        }
        // The archive now holds the only copy of the file: it stays, whatever happens next.
        artifacts_.clear();

        if ((info->attributes & Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE) != 0) {
            // The file was deleted under the name it was set aside to.
            environment_.processCache.TerminateAllRunningProcessesByImagePath(
                original.AsidePath(), terminated,
                [this](int32_t level, const std::string& text) { context_.Log(level, text); });
        }
        context_.ReportProgress(QUARANTINE_PROGRESS_TOTAL, QUARANTINE_PROGRESS_TOTAL);
        for (TerminatedProcessInfo process : terminated.Processes()) {
            // Reported as the caller knows the file.
            process.imagePath = request_.file;
            context_.OnProcessTerminated(process);
        }
        if (request_.upload) {
            OfferSampleForUpload(context_, environment_, zipPath_, archiveID_, request_.file, *info);
        } else {
            context_.Log(LOG_INFO, "sample upload is explicitly disabled in request");
        }
        Common::TimeValue expiry = Common::TimeNowUtc();
        expiry.seconds += request_.retention;
        environment_.scheduleDeletion(archiveID_, expiry);
        context_.Log(LOG_INFO, "Original sample '" + request_.file + "' has been quarantined successfully");
        return {StatusCode::Success, Common::Error()};
    }

private:
    // The archive's record, of the original as it is recorded; none when the task was
    // cancelled meanwhile.
    std::optional<Core::ArchiveInfo> Backup(Core::SecurityContext& security, const OriginalFile& original) {
        CreatePrivateFile(partPath_);
        artifacts_.push_back(partPath_);
        const Core::BackupMetaInfo meta{request_.threat,   request_.initiator, request_.entitlements,
                                        archiveID_,        request_.policy,    request_.retention,
                                        request_.cleanset, request_.attributes};
        CumulativeTaskProgress progress(context_);
        try {
            const std::unique_ptr<Core::FileBackupControl> backup =
                Core::OpenFileForBackup(VirtFS::VfsFilePath(request_.file), request_.fileid, meta, partPath_,
                                        environment_.archivePassword, environment_.compression, progress, environment_.fileSystem,
                                        environment_.errorDecorator, security);
            const Core::ArchiveInfo info = backup->Backup();
            original.VerifyArchived(info.filesize, backup->ArchivedFile());
            context_.Log(LOG_INFO, "Original sample '" + request_.file + "' has been archived successfully");
            return info;
        } catch (const CancelError&) {
            return std::nullopt;
        }
    }

    // The original stays: the archive is taken back with its registration. An archive whose
    // registration cannot be taken back is kept, so that no record is left without its file.
    void WithdrawRegistration() {
        try {
            environment_.unregisterArchive(archiveID_);
        } catch (const Common::Error& error) {
            artifacts_.clear();
            context_.Log(LOG_ERROR, "Can't withdraw the registration of archive '" + archiveID_ +
                                        "', the archive is kept: " + error.ToCompactString());
        }
    }

    // Gives the finalized (and so durable) archive its final name, its directory entry on the disk.
    void CommitArchive() {
        Common::OsPathRename(partPath_, zipPath_);
        artifacts_.back() = zipPath_;
        FlushDirectory(environment_.archiveDirectory);
    }

    TaskContext& context_;
    const TaskPerformRequest& request_;
    const PerformQuarantineEnvironment& environment_;
    const std::string& archiveID_;
    Common::Event& cancelEvent_;
    TempArtifacts& artifacts_;
    const std::string partPath_;
    const std::string zipPath_;
};

}  // namespace

PerformQuarantineTask::PerformQuarantineTask(std::string taskID, std::string archiveID,
                                             std::string requestText,
                                             PerformQuarantineEnvironment environment)
    : taskID_(std::move(taskID)),
      requestText_(std::move(requestText)),
      environment_(std::move(environment)),
      archiveID_(std::move(archiveID)),
      archiveIDValue_(archiveID_) {}

const std::string& PerformQuarantineTask::Describe() const {
    static const std::string name = PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME;
    return name;
}

TaskResult PerformQuarantineTask::Perform(TaskContext& context) {
    TaskPerformRequest request;
    try {
        request = ParseStoredPerformRequest(requestText_);
    } catch (const Common::Error& error) {
        return {StatusCode::ErrorInternal, error};
    }
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    TempArtifacts artifacts;
    try {
        result = QuarantineRun(context, request, environment_, archiveID_, cancelEvent_, artifacts).Run();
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

}  // namespace Quarantine
