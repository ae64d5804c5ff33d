#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/non_copyable.h"
#include "common/sized_buffer.h"
#include "quarantine/status/error_codes.h"
#include "file_access/file_deleter.h"
#include "perform_quarantine/perform_quarantine.h"
#include "quarantine/backend/task.h"
#include "quarantine/core/encryption.h"
#include "quarantine/core/privileges_nix.h"

namespace Quarantine {

// One archive of the older layout waiting in the work list (table upgrade).
struct LegacyArchiveRef {
    std::string archive;  // the archive ID: the legacy file's name without extension
    int64_t mtime = 0;    // the legacy file's modification time, seconds
};

struct TaskUpgradeRequest {
    std::vector<LegacyArchiveRef> archives;
    uint32_t retention = 0;  // of the current policy, for every converted archive
    uint32_t cleanset = 0;
};

struct ArchiveUpgradeRequest {
    std::string archive;
    uint64_t mtime = 0;
    uint32_t retention = 0;
    uint32_t cleanset = 0;
};

// The file a dot file was when the upgrade checked it.
struct DotFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The dot file of a converted archive, still to be deleted.
struct PendingPlaceholder {
    std::string archiveID;
    std::string path;
    DotFileIdentity identity;
    bool attributeFlag = false;
};

// Keeps the pending dot-file deletions in the database from the conversion until each has
// ended, so that a run cut short in between still deletes the placeholder at the next start.
struct PlaceholderLedger {
    // Throws Common::Error when the deletion cannot be recorded.
    std::function<void(const PendingPlaceholder&)> record;
    std::function<void(const std::string& archiveID)> forget;
};

// Records the outcome of one work-list entry; an entry with processable false leaves the list.
using UpdateUpgradeEntryCallback = std::function<void(const std::string& archiveID, bool processable,
                                                      StatusCode status, const Common::Error& error)>;

// What every upgrade task of a factory works with; the services are lent by the backend and
// outlive the tasks.
struct UpgradeEnvironment {
    std::string archiveDirectory;
    std::string legacyDirectory;
    ImpersonationAPI::ImpersonationProvider& impersonation;
    VirtFS::FileSystemProvider& fileSystem;
    VirtFS::VfsErrorDecorator& errorDecorator;
    FileDeleter& fileDeleter;
    UpdateUpgradeEntryCallback updateUpgradeEntry;
    // Must accept an archive that is registered already (a run cut short after the
    // registration converts it again).
    RegisterArchiveCallback registerArchive;
    ScheduleArchiveDeletionCallback scheduleDeletion;
    PlaceholderLedger placeholders;
    Core::ArchivePassword archivePassword;
    PkZip::ZipDeflateLevel compression;
    std::shared_ptr<Core::SecurityContext> backupOperator;
};

// Makes the task that converts the archives of a work list. Upgrade tasks are never posted
// as requests: the backend schedules them itself.
class UpgradeQuarantineTaskFactory : public Common::NonCopyable {
public:
    UpgradeQuarantineTaskFactory(std::string archiveDirectory, std::string legacyDirectory,
                                 ImpersonationAPI::ImpersonationProvider& impersonation,
                                 VirtFS::FileSystemProvider& fileSystem,
                                 VirtFS::VfsErrorDecorator& errorDecorator, FileDeleter& fileDeleter,
                                 UpdateUpgradeEntryCallback updateUpgradeEntry,
                                 RegisterArchiveCallback registerArchive,
                                 ScheduleArchiveDeletionCallback scheduleDeletion,
                                 PlaceholderLedger placeholders, Core::ArchivePassword archivePassword,
                                 PkZip::ZipDeflateLevel compression = PkZip::ZIP_DEFLATE_FAST);

    std::unique_ptr<Task> CreateTask(const std::string& taskID, const TaskUpgradeRequest& request) const;
    // The deletion of a placeholder that a previous run recorded and did not finish.
    std::unique_ptr<Task> CreatePlaceholderDeletion(const std::string& taskID,
                                                    const PendingPlaceholder& placeholder) const;

private:
    const std::shared_ptr<const UpgradeEnvironment> environment_;
};

// Converts the archives of the request one after the other, each as a child activity.
class BulkUpgradeTask : public Task {
public:
    BulkUpgradeTask(std::string taskID, TaskUpgradeRequest request,
                    std::shared_ptr<const UpgradeEnvironment> environment);

    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return noArchive_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

    std::unique_ptr<Task> CreateTaskForArchiveUpgrade(const std::string& archive, uint64_t mtime) const;

private:
    const std::string taskID_;
    const TaskUpgradeRequest request_;
    const std::shared_ptr<const UpgradeEnvironment> environment_;
    const std::optional<std::string> noArchive_;
};

// Converts one legacy archive into an archive of the current layout under the same ID,
// registers it, schedules its expiry and defers the removal of its placeholder dot file.
class ArchiveUpgradeTask : public Task {
public:
    ArchiveUpgradeTask(std::string taskID, ArchiveUpgradeRequest request,
                       std::shared_ptr<const UpgradeEnvironment> environment);

    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveID_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

private:
    const std::string taskID_;
    const ArchiveUpgradeRequest request_;
    const std::shared_ptr<const UpgradeEnvironment> environment_;
    const std::optional<std::string> archiveID_;
};

// Deletes the placeholder dot file of a converted archive, unless something else stands
// at its path by now (ErrorConflict, the file is left alone), and then forgets the pending
// deletion; one that failed otherwise stays recorded and is tried again at the next start.
class DeleteFileOnUpgradeTask : public Task {
public:
    DeleteFileOnUpgradeTask(std::string taskID, PendingPlaceholder placeholder,
                            std::shared_ptr<const UpgradeEnvironment> environment,
                            std::shared_ptr<ImpersonationAPI::UserIdentity> user);

    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveID_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

private:
    const std::string taskID_;
    const PendingPlaceholder placeholder_;
    const std::optional<std::string> archiveID_;
    const std::shared_ptr<const UpgradeEnvironment> environment_;
    const std::shared_ptr<ImpersonationAPI::UserIdentity> user_;
};

}  // namespace Quarantine
