/*
 * Decides at posting whether an archived file can be put back, and makes the tasks that do it.
 * ValidateRequest runs the checks, turns a thrown Common::Error into the same kind of result as a
 * refusal, and serializes the request only on success. The checks go from the archive's state and
 * file to its record and then to the destination, and the first refusal ends them. Tasks are made
 * from the one environment assembled in the constructor, so they share its restore operator.
 */
#include <sys/stat.h>

#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "file_access/validate_file_path.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/status/error_codes.h"
#include "restore_from_quarantine/restore_from_quarantine.h"
#include "restore_from_quarantine/restore_from_quarantine_request.h"

namespace Quarantine {
namespace {

// The status is put into the error as well as beside it, so that GetStatusCode can still tell it
// from the error alone.
TaskResult Refusal(StatusCode status, const std::string& message) {
    return {status, SetStatusCode(status, COMMON_LOGIC_ERROR(message))};
}

// Any entry counts, a dangling link too: the restore would not replace it either.
bool PathTaken(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

OwnPaths WithArchiveDirectory(OwnPaths own, const std::string& archiveDirectory) {
    own.directories.push_back(archiveDirectory);
    return own;
}

}  // namespace

// archiveDirectory is copied into the first member, not moved, because the last initialiser needs
// it again to add it to the own paths.
RestoreFromQuarantineTaskFactory::RestoreFromQuarantineTaskFactory(
    std::string archiveDirectory, VirtFS::FileSystemProvider& fileSystem,
    VirtFS::VfsErrorDecorator& errorDecorator, RestoreArchiveStateCallback archiveState,
    ForgetRestoredArchiveCallback forgetArchive, AddCleansetEntryCallback addCleansetEntry,
    Core::ArchivePassword archivePassword, OwnPaths ownPaths)
    : environment_{archiveDirectory,
                   fileSystem,
                   errorDecorator,
                   std::move(archiveState),
                   std::move(forgetArchive),
                   std::move(addCleansetEntry),
                   std::move(archivePassword),
                   Core::CreateRestoreOperator(),
                   WithArchiveDirectory(std::move(ownPaths), archiveDirectory)} {}

TaskRequestValidation RestoreFromQuarantineTaskFactory::ValidateRequest(const RestoreRequest& request) const {
    TaskRequestValidation validation;
    TaskResult result;
    try {
        result = Validate(request);
    } catch (const Common::Error& error) {
        result = {GetStatusCode(error), error};
    }
    // A refused request leaves the text to store at its default; the status and error are filled
    // in either way.
    if (result.status == StatusCode::Success) {
        validation.request = SerializeStoredRestoreRequest(request);
    }
    validation.status = result.status;
    validation.error = result.error;
    return validation;
}

TaskResult RestoreFromQuarantineTaskFactory::Validate(const RestoreRequest& request) const {
    const std::string& archiveID = request.archiveID;
    const std::string zip = ArchiveZipPath(environment_.archiveDirectory, archiveID);
    // The history is asked before the disk: an archive it counts as closed is refused even if its
    // zip is still there.
    const ArchiveState state = environment_.archiveState(archiveID);
    if (std::optional<TaskResult> refusal = RefusalForClosedArchive(archiveID, state)) {
        return *refusal;
    }
    const bool exists = Common::FileExist(zip);
    // An archive unknown to the history is refused as unknown only when its zip is missing too;
    // with a zip present the checks go on. One the history knows but whose zip is gone gets
    // ErrorNoArchive below.
    if (state == ArchiveState::Unknown && !exists) {
        return UnknownArchiveRefusal(archiveID);
    }
    if (!exists) {
        return Refusal(StatusCode::ErrorNoArchive,
                       "Archive '" + archiveID + ".zip' with quarantined sample not found");
    }
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(zip);
    std::string directory;
    // The network and encryption attributes describe the original location, so they are tested
    // only when the file goes back there. A caller can thus restore a file from a network path by
    // naming another directory.
    if (request.location) {
        directory = *request.location;
    } else {
        directory = Core::OriginalLocation(info);
        if ((info.attributes & Core::ARCHIVE_ATTRIBUTE_NETWORK_LOCATION) != 0) {
            return Refusal(StatusCode::ErrorLocationIsNetworkPath,
                           "Original location is network path: '" + directory + "'");
        }
        if ((info.attributes & Core::ARCHIVE_ATTRIBUTE_ENCRYPTED_LOCATION) != 0) {
            return Refusal(StatusCode::ErrorLocationEncrypted,
                           "Original location is encrypted: '" + directory + "'");
        }
    }
    if (!Common::IsFullPath(directory)) {
        return Refusal(StatusCode::ErrorBadPath, "Not a full path: '" + directory + "'");
    }
    const std::string destination = RestoreDestination(directory, info);
    // Before anything touches the directory: the writability probe below creates a file there.
    if (std::optional<TaskResult> refusal = RefusalForDestination(directory, destination, environment_.ownPaths)) {
        return *refusal;
    }
    if (!Common::DirectoryExist(directory)) {
        return Refusal(StatusCode::ErrorLocationNotFound, "Location is not found: '" + directory + "'");
    }
    // Comes after the existence check, so a missing directory is reported as ErrorLocationNotFound
    // and not as a failed probe.
    TaskResult writable = ValidateDirectoryIsWritable(directory, archiveID, std::string());
    if (writable.status != StatusCode::Success) {
        return writable;
    }
    // Tests the directory itself, which also covers a location named by the caller, about which
    // the archive's attributes say nothing.
    if (IsPathEncrypted(directory)) {
        return Refusal(StatusCode::ErrorLocationEncrypted, "Location is encrypted: '" + directory + "'");
    }
    if (PathTaken(destination)) {
        TaskResult refusal =
            Refusal(StatusCode::ErrorFileAlreadyExist, "Destination file already exists: '" + destination + "'");
        // The path is attached as a field of its own, so that it can be read without taking the
        // message apart.
        refusal.error.AddStringField(ERROR_TAG_LOCATION, destination);
        return refusal;
    }
    return {StatusCode::Success, Common::Error()};
}

std::string RestoreFromQuarantineTaskFactory::SerializeRequest(const std::string& taskID,
                                                               const RestoreRequest& request) const {
    return SerializeRestoreAuditRequest(taskID, request);
}

std::unique_ptr<Task> RestoreFromQuarantineTaskFactory::CreateTask(const std::string& taskID,
                                                                   const std::string& archiveID,
                                                                   const std::string& requestText) const {
    // The task gets its own copy of the environment, while the restore operator behind the shared
    // pointer and the services held by reference stay common to them.
    return std::make_unique<RestoreFromQuarantineTask>(taskID, archiveID, requestText, environment_);
}

}  // namespace Quarantine
