/*
 * Creates upgrade tasks and placeholder deletion tasks that work from one shared, constant
 * environment. The constructor gathers directories, services, callbacks, password and compression
 * level into it, and both creation methods hand the same pointer to the new task, so a task that
 * keeps it does not depend on the factory's lifetime.
 */
#include <utility>

#include "upgrade_quarantine.h"

namespace Quarantine {

// The initializers are positional: the two directories are both strings, so swapping them would
// still compile. Strings and callbacks arrive by value and are moved on.
UpgradeQuarantineTaskFactory::UpgradeQuarantineTaskFactory(
    std::string archiveDirectory, std::string legacyDirectory, ImpersonationAPI::ImpersonationProvider& impersonation,
    VirtFS::FileSystemProvider& fileSystem, VirtFS::VfsErrorDecorator& errorDecorator, FileDeleter& fileDeleter,
    UpdateUpgradeEntryCallback updateUpgradeEntry, RegisterArchiveCallback registerArchive,
    ScheduleArchiveDeletionCallback scheduleDeletion, PlaceholderLedger placeholders,
    Core::ArchivePassword archivePassword,
    PkZip::ZipDeflateLevel compression)
    : environment_(std::make_shared<const UpgradeEnvironment>(UpgradeEnvironment{
          std::move(archiveDirectory), std::move(legacyDirectory), impersonation, fileSystem, errorDecorator,
          fileDeleter, std::move(updateUpgradeEntry), std::move(registerArchive), std::move(scheduleDeletion),
          std::move(placeholders), std::move(archivePassword), compression, Core::CreateBackupOperator()})) {}

std::unique_ptr<Task> UpgradeQuarantineTaskFactory::CreateTask(const std::string& taskID,
                                                               const TaskUpgradeRequest& request) const {
    return std::make_unique<BulkUpgradeTask>(taskID, request, environment_);
}

std::unique_ptr<Task> UpgradeQuarantineTaskFactory::CreatePlaceholderDeletion(
    const std::string& taskID, const PendingPlaceholder& placeholder) const {
    // No identity is ever resolved for a dot file on this platform: the backup operator deletes.
    return std::make_unique<DeleteFileOnUpgradeTask>(taskID, placeholder, environment_, nullptr);
}

}  // namespace Quarantine
