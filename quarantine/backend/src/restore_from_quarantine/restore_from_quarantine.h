#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "file_access/own_paths.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/encryption.h"
#include "quarantine/core/privileges_nix.h"
#include "restore_from_quarantine/restore_from_quarantine_request.h"
#include "task_framework/task_factory.h"

namespace VirtFS {
class FileSystemProvider;
class VfsErrorDecorator;
}  // namespace VirtFS

namespace Quarantine {

// The state of an archive in the archive history.
using RestoreArchiveStateCallback = std::function<ArchiveState(const std::string& archiveID)>;
// Drops the archive's scheduled tasks and records it as restored.
using ForgetRestoredArchiveCallback = std::function<void(const std::string& archiveID)>;
using AddCleansetEntryCallback = std::function<void(const CleansetStorageEntry& entry)>;

// What every restore task of a factory works with; the services are lent by the backend and
// outlive the tasks.
struct RestoreFromQuarantineEnvironment {
    std::string archiveDirectory;
    VirtFS::FileSystemProvider& fileSystem;
    VirtFS::VfsErrorDecorator& errorDecorator;
    RestoreArchiveStateCallback archiveState;
    ForgetRestoredArchiveCallback forgetArchive;
    AddCleansetEntryCallback addCleansetEntry;
    Core::ArchivePassword archivePassword;
    // Shared by all tasks of the factory.
    std::shared_ptr<Core::SecurityContext> restoreOperator;
    // Where no file is restored to; the archive directory is added by the factory.
    OwnPaths ownPaths;
};

// Validates restore requests at posting and makes their tasks at launch.
class RestoreFromQuarantineTaskFactory : public Common::NonCopyable {
public:
    static constexpr char TAG_ACTIVITY_NAME[] = "RESTORE";

    RestoreFromQuarantineTaskFactory(std::string archiveDirectory, VirtFS::FileSystemProvider& fileSystem,
                                     VirtFS::VfsErrorDecorator& errorDecorator,
                                     RestoreArchiveStateCallback archiveState,
                                     ForgetRestoredArchiveCallback forgetArchive,
                                     AddCleansetEntryCallback addCleansetEntry,
                                     Core::ArchivePassword archivePassword = Core::DefaultArchivePassword(),
                                     OwnPaths ownPaths = {});

    // Checks the archive and the destination (changing nothing but a probe file that is
    // removed again) and gives the request text to store; no archive ID is returned, the
    // caller's is stored.
    TaskRequestValidation ValidateRequest(const RestoreRequest& request) const;
    // The request as the caller gave it, for the audit log.
    std::string SerializeRequest(const std::string& taskID, const RestoreRequest& request) const;
    std::unique_ptr<Task> CreateTask(const std::string& taskID, const std::string& archiveID,
                                     const std::string& requestText) const;

private:
    TaskResult Validate(const RestoreRequest& request) const;

    const RestoreFromQuarantineEnvironment environment_;
};

// Puts an archived file back, records the restore, adds the file to the cleanset and
// deletes the archive.
class RestoreFromQuarantineTask : public Task {
public:
    RestoreFromQuarantineTask(std::string taskID, std::string archiveID, std::string requestText,
                              RestoreFromQuarantineEnvironment environment);

    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveIDValue_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

private:
    TaskResult Restore(TaskContext& context, const StoredRestoreRequest& request);

    const std::string taskID_;
    const std::string archiveID_;
    const std::string requestText_;
    const RestoreFromQuarantineEnvironment environment_;
    const std::optional<std::string> archiveIDValue_;
};

}  // namespace Quarantine
