/*
 * Converts one legacy archive into the current zip format. UpgradeRun::Run reads the legacy
 * record, checks the dot file that stands in for the sample, and builds the new archive in a
 * ".part" file: the sample, then the dot file's attributes where backup is supported, then the
 * metadata. The finished file is renamed to ".zip" before the archive is registered, and the dot
 * file is removed later by a deferred task. ArchiveUpgradeTask::Perform makes one UpgradeRun per
 * call. How a failure surfaces decides the entry's fate: a refusal from CheckDotFile takes it off
 * the work list, while an exception is handled in Perform.
 */
#include <memory>
#include <utility>

#include "perform_quarantine/perform_quarantine_archive.h"
#include "backup_destination_on_upgrade.h"
#include "common/error.h"
#include "common/os_file.h"
#include "common/os_path.h"
#include "common/uuid.h"
#include "dot_file.h"
#include "legacy_archive.h"
#include "legacy_sample_copy.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "task_framework/progress_report.h"
#include "file_access/validate_file_path.h"
#include "log_levels.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/backup_native.h"
#include "quarantine/core/progress_report.h"
#include "quarantine/legacy/quarantine_info_serializer.h"
#include "vfs/vfs_common.h"

namespace Quarantine {
namespace {

constexpr size_t kBufferSize = 0x10000;
constexpr uint64_t kDeleteDotFileDelayMilliseconds = 100;

// One conversion, from the legacy record to the deferred removal of the dot file.
class UpgradeRun {
public:
    // Keeps references to the request and to the shared pointer, so both must outlive the run;
    // Perform passes its own members and uses the run within one expression. The environment
    // pointer must not be null. For archive "42" the paths end in "42.part" and "42.zip" in the
    // same directory, which keeps the later rename inside one directory.
    UpgradeRun(TaskContext& context, const ArchiveUpgradeRequest& request,
               const std::shared_ptr<const UpgradeEnvironment>& environment)
        : context_(context),
          request_(request),
          environmentOwner_(environment),
          environment_(*environment),
          partPath_(Common::OsPathJoin(environment->archiveDirectory, request.archive + ".part")),
          archivePath_(Common::OsPathJoin(environment->archiveDirectory, request.archive + ".zip")) {}

    TaskResult Run() {
        const auto queue = context_.LockTaskQueueByArchiveID(request_.archive);
        const std::string legacyPath = FindLegacyArchive(environment_.legacyDirectory, request_.archive);
        const Common::SizedBuffer record = ReadLegacyQuarantineMeta(legacyPath, request_.archive);
        const Legacy::ArchiveMeta meta = Legacy::DeserializeArchiveMeta(record.get(), record.size());

        uint64_t attributes = 0;
        std::shared_ptr<ImpersonationAPI::UserIdentity> user;
        std::string dotPath;
        DotFileIdentity dotIdentity;
        // The four variables above are filled by this call and may be relied on only when it
        // returns no refusal.
        if (std::optional<TaskResult> refused = CheckDotFile(meta, attributes, user, dotPath, dotIdentity)) {
            // Nothing was written: the entry leaves the work list with the reason.
            environment_.updateUpgradeEntry(request_.archive, false, refused->status, refused->error);
            return *refused;
        }

        Common::CreateDirectoryRecursive(environment_.archiveDirectory);
        // A cancelled or failed run can leave its part file behind; it is removed first so that
        // nothing of it gets into the new archive.
        Common::DeleteFileIfExist(partPath_);
        CreatePrivateFile(partPath_);
        std::unique_ptr<PkZip::ZipWriter> zip =
            PkZip::CreateNewZipFile(partPath_, PkZip::ZipOptions{kBufferSize, PkZip::ZIP_COMPRESSION_DEFLATE,
                                                                environment_.compression},
                                    Core::CreateZipEncryptor(environment_.archivePassword));

        Core::ArchiveInfo info;
        info.location = meta.originalLocation;
        info.file = meta.originalFileName;
        info.threat = meta.threatName;
        info.archive = request_.archive;
        info.policy = meta.policyName;
        // The names, threat and policy come from the legacy record, but the times come from the
        // request. The size and digests are still unset here and are filled by CopyData.
        info.timestamp = request_.mtime;
        info.retention = request_.retention;
        info.cleanset = request_.cleanset;
        const int64_t dataSize = CopyData(legacyPath, meta.originalFileName, *zip, info);

        // With a user from the validation, the dot file is accessed under that identity, otherwise
        // through the environment's backup operator. `security` is only a reference, so `delegate`
        // has to stay alive until the backup is done.
        std::unique_ptr<Core::SecurityContext> delegate;
        if (user) {
            delegate = std::make_unique<Core::SecurityContextDelegate>(user);
        }
        Core::SecurityContext& security = delegate ? *delegate : *environment_.backupOperator;
        if (environment_.fileSystem.IsBackupSupported()) {
            BackupDotFileAttributes(dotPath, dotIdentity, dataSize, *zip, security);
        }

        // Serialized only after CopyData, because the text includes the size and digests found
        // during the copy.
        const std::string metaText = Core::SerializeArchiveMeta(info);
        Common::FileStream memory = Common::FileStream::CreateFileInMemory();
        memory.Write(metaText.data(), metaText.size());
        // Writing left the position at the end of the stream; without the rewind the entry would
        // be read from there.
        memory.Rewind();
        // Stored without encryption, unlike the sample: the restore task reads the metadata
        // through ReadArchiveInfo, which is given no password.
        zip->Write(static_cast<Common::SizedStream&>(memory), Core::ARCHIVE_ENTRY_META,
                   {0, PkZip::ZIP_ENCRYPTION_NONE});
        // The writer is finalized and destroyed before the rename, so the ".zip" name never stands
        // for a half-written archive. The directory is flushed before the records below refer to
        // the new name.
        zip->Finalize();
        zip.reset();
        Common::OsPathRename(partPath_, archivePath_);
        FlushDirectory(environment_.archiveDirectory);

        // Registered, and the placeholder's deletion recorded, before the entry leaves the
        // work list: a run cut short in between converts the archive again and registers
        // nothing twice; one cut short after it deletes the placeholder at the next start.
        environment_.registerArchive(info);
        // Only the lowest bit of the attributes is kept: 0x21 gives true, 0x20 gives false.
        const PendingPlaceholder placeholder{request_.archive, dotPath, dotIdentity, (attributes & 1) != 0};
        environment_.placeholders.record(placeholder);
        environment_.updateUpgradeEntry(request_.archive, false, StatusCode::Success, Common::Error());
        // Retention counts from the request's mtime, not from the conversion: mtime 1000 and
        // retention 600 give second 1600. For an old archive this time may already have passed.
        environment_.scheduleDeletion(
            request_.archive, Common::TimeValue{static_cast<int64_t>(request_.mtime + request_.retention), 0});

        const std::string deleteTaskID = Common::NewUuidAsStringLower();
        context_.Log(LOG_INFO, "Schedule deletion of file '" + dotPath + "' on upgrade, task id: " + deleteTaskID);
        // The deferred task outlives this run, so it is handed the shared pointer to the
        // environment rather than the plain reference used elsewhere here.
        context_.Defer(kDeleteDotFileDelayMilliseconds,
                       std::make_unique<DeleteFileOnUpgradeTask>(deleteTaskID, placeholder, environmentOwner_, user));
        return {StatusCode::Success, Common::Error()};
    }

private:
    // A refusal that takes the entry out of the work list; none when the dot file is the
    // placeholder the conversion may use.
    std::optional<TaskResult> CheckDotFile(const Legacy::ArchiveMeta& meta, uint64_t& attributes,
                                           std::shared_ptr<ImpersonationAPI::UserIdentity>& user,
                                           std::string& dotPath, DotFileIdentity& identity) {
        // Errors caught here become a refusal, which is final for the entry. Thrown out of Run
        // instead, the same error would reach Perform and be recorded there with the other flag,
        // so moving a call into or out of this block changes what happens to the entry.
        try {
            dotPath = DotFilePath(meta);
            TaskResult validation = ValidateFilePath(
                dotPath, attributes, user, environment_.impersonation,
                [this](int level, const std::string& text) { context_.Log(level, text); });
            if (validation.status != StatusCode::Success) {
                return validation;
            }
            // The identity goes along with the path to ZeroPlaceholder and into the recorded
            // deletion, so the later steps know which file was checked here and not just its name.
            identity = CheckPlaceholder(dotPath, static_cast<int64_t>(request_.mtime));
        } catch (const Common::Error& error) {
            return TaskResult{GetStatusCode(error), error};
        }
        return std::nullopt;
    }

    // Copies the sample from the legacy archive into "data", filling the size and digests;
    // returns the size.
    int64_t CopyData(const std::string& legacyPath, const std::string& entryName, PkZip::ZipWriter& zip,
                     Core::ArchiveInfo& info) {
        // The sample is looked up in the legacy zip under its original file name, while in the new
        // one it has a fixed entry name. The same password serves for reading the old archive and
        // writing the new one.
        std::unique_ptr<PkZip::ZipReader> legacy =
            PkZip::OpenZipFile(legacyPath, PkZip::ZipOptions{kBufferSize, PkZip::ZIP_COMPRESSION_DEFLATE},
                               Core::CreateZipDecryptor(environment_.archivePassword));
        std::unique_ptr<Common::SizedStream> source = legacy->Open(entryName);
        const int64_t dataSize = source->GetSize();
        std::unique_ptr<Common::WriteStream> data =
            zip.OpenForWrite(Core::ARCHIVE_ENTRY_DATA, {0, PkZip::ZIP_ENCRYPTION_AES128});
        // The long copy is the part of the conversion that reports to TaskProgress, and so the
        // part a cancel request can interrupt.
        TaskProgress progress(context_);
        try {
            CopyLegacySample(*source, dataSize, *data, progress, info);
        } catch (const Common::Error& error) {
            // Wrapped to name the entry and the legacy archive; the cause is kept as a sub-error.
            throw COMMON_LOGIC_ERROR("Can't copy '" + entryName + "' from legacy archive '" + legacyPath + "'")
                .AddSubError(error);
        }
        // The entry's stream is flushed here and destroyed on return, before another entry is
        // written to the same zip.
        data->Flush();
        return dataSize;
    }

    // Adds what the dot file carries to an archive that already has the sample. `dataSize` is
    // therefore the size of the sample, not of the placeholder. The placeholder is zeroed before
    // it is opened for backup, and both steps run under `security`.
    void BackupDotFileAttributes(const std::string& dotPath, const DotFileIdentity& identity, int64_t dataSize,
                                 PkZip::ZipWriter& zip, Core::SecurityContext& security) {
        Core::RunImpersonated(security, [&] { ZeroPlaceholder(dotPath, identity); });
        std::unique_ptr<VirtFS::VfsBackupStream> stream = Core::RunImpersonated(security, [&] {
            return environment_.fileSystem.OpenFileForBackup(VirtFS::VfsFilePath(dotPath), Common::SizedBuffer());
        });
        BackupDestinationOnUpgrade destination(zip, dataSize);
        // Progress is dropped here, so this step does not raise a cancel through it.
        Core::NullProgressReport progress;
        try {
            Core::BackupNative(*stream, destination, progress, security);
        } catch (const Common::Error& error) {
            // Only a failure of the backup itself is decorated; errors from the two impersonated
            // calls above leave as they are.
            throw security.DecorateError(error);
        }
    }

    TaskContext& context_;
    const ArchiveUpgradeRequest& request_;
    const std::shared_ptr<const UpgradeEnvironment>& environmentOwner_;
    const UpgradeEnvironment& environment_;
    const std::string partPath_;
    const std::string archivePath_;
};

}  // namespace

// archiveID_ is copied from the member request_, as the parameter has been moved from, so request_
// must be declared before it.
ArchiveUpgradeTask::ArchiveUpgradeTask(std::string taskID, ArchiveUpgradeRequest request,
                                       std::shared_ptr<const UpgradeEnvironment> environment)
    : taskID_(std::move(taskID)),
      request_(std::move(request)),
      environment_(std::move(environment)),
      archiveID_(request_.archive) {}

const std::string& ArchiveUpgradeTask::Describe() const {
    static const std::string name = "UPGRADE";
    return name;
}

TaskResult ArchiveUpgradeTask::Perform(TaskContext& context) {
    try {
        return UpgradeRun(context, request_, environment_).Run();
    } catch (const CancelError&) {
        // Nothing recorded: the entry is tried again at the next run; the part file goes at
        // the next start.
        return context.MakeCancelError();
    } catch (const Common::Error& error) {
        const StatusCode status = GetStatusCode(error);
        // Passes true, where the calls in Run pass false to take the entry off the work list. The
        // status is the one attached to the error, and the task ends with the same pair that is
        // recorded.
        environment_->updateUpgradeEntry(request_.archive, true, status, error);
        return {status, error};
    }
}

}  // namespace Quarantine
