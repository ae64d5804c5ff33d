#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/event_condvar.h"
#include "common/non_copyable.h"
#include "common/os_time.h"
#include "common/sized_buffer.h"
#include "file_access/file_deleter.h"
#include "file_access/own_paths.h"
#include "file_access/validate_file_path.h"
#include "quarantine/backend/process_cache_accessor.h"
#include "quarantine/backend/quarantine_dbus_setup_config.h"
#include "quarantine/backend/task.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/backend/terminated_process_info.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/encryption.h"
#include "quarantine/core/privileges_nix.h"
#include "task_framework/task_factory.h"
#include "upload_constraints/upload_constraints.h"

namespace ImpersonationAPI {
class ImpersonationProvider;
}  // namespace ImpersonationAPI

namespace VirtFS {
class FileSystemProvider;
class VfsErrorDecorator;
}  // namespace VirtFS

namespace Quarantine {

class TerminateProcessNullListener : public TerminateProcessListener {
public:
    void OnProcessTerminated(const TerminatedProcessInfo&) override {}
};

// Keeps every process reported, in order.
class TerminatedProcessesConsumer : public TerminateProcessNullListener {
public:
    void OnProcessTerminated(const TerminatedProcessInfo& info) override { processes_.push_back(info); }
    const std::vector<TerminatedProcessInfo>& Processes() const { return processes_; }

private:
    std::vector<TerminatedProcessInfo> processes_;
};

// Registers the archive in one transaction; throws Common::Error when nothing was registered.
using RegisterArchiveCallback = std::function<void(const Core::ArchiveInfo& info)>;
// Takes back the registration of an archive whose original could not be deleted; throws
// Common::Error when the registration stays.
using UnregisterArchiveCallback = std::function<void(const std::string& archiveID)>;
using ScheduleArchiveDeletionCallback =
    std::function<void(const std::string& archiveID, const Common::TimeValue& when)>;
using PostUploadCallback = std::function<void(const std::string& archiveID)>;

// The configuration and services every quarantine task of a factory works with. The
// services are lent by the backend and outlive the tasks.
struct PerformQuarantineEnvironment {
    std::string archiveDirectory;
    std::string uploadsCacheDirectory;
    // Waits (milliseconds) before the second, third, ... attempt to delete the original.
    std::vector<uint32_t> deleteRetryIntervals;
    UploadMethod uploadMethod;
    ImpersonationAPI::ImpersonationProvider& impersonation;
    ProcessCacheAccessorInteface& processCache;
    VirtFS::FileSystemProvider& fileSystem;
    VirtFS::VfsErrorDecorator& errorDecorator;
    FileDeleter& fileDeleter;
    RegisterArchiveCallback registerArchive;
    UnregisterArchiveCallback unregisterArchive;
    ScheduleArchiveDeletionCallback scheduleDeletion;
    PostUploadCallback postUpload;
    UploadConstraints& uploadConstraints;
    Core::ArchivePassword archivePassword = Core::DefaultArchivePassword();
    // Never quarantined: the archive and uploads-cache directories, which the factory adds,
    // and what the backend adds.
    OwnPaths ownPaths = {};
    // Shared by all tasks of the factory; the factory makes one when none is given.
    std::shared_ptr<Core::SecurityContext> backupOperator = nullptr;
};

// Validates quarantine requests at posting and makes their tasks at launch.
class PerformQuarantineTaskFactory : public Common::NonCopyable {
public:
    static constexpr char TAG_ACTIVITY_NAME[] = "QUARANTINE";

    // Caps the delete retry intervals at MAX_DELETE_RETRY_INTERVAL_MS.
    PerformQuarantineTaskFactory(bool forceThreatNameValidation, PerformQuarantineEnvironment environment);

    // Checks the request against the file system (changing nothing but a probe file that is
    // removed again) and gives the new archive ID and the request text to store.
    TaskRequestValidation ValidateRequest(const PerformRequest& request, const std::string& policyName,
                                          uint32_t retention, uint32_t cleanset,
                                          const ValidationLogger& log) const;
    // The request as the caller gave it, for the audit log; never fails.
    std::string SerializeRequest(const std::string& taskID, const PerformRequest& request) const;
    std::unique_ptr<Task> CreateTask(const std::string& taskID, const std::string& archiveID,
                                     const std::string& requestText) const;

private:
    const bool forceThreatNameValidation_;
    const PerformQuarantineEnvironment environment_;
};

// Copies a file into a new archive, registers the archive, deletes the original (taking the
// registration back when it cannot) and schedules the archive's deletion at the end of its
// retention.
class PerformQuarantineTask : public Task {
public:
    PerformQuarantineTask(std::string taskID, std::string archiveID, std::string requestText,
                          PerformQuarantineEnvironment environment);

    bool IsTaskSystemCritical() const override { return true; }
    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveIDValue_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;
    // Ends a wait between delete attempts at once.
    void Cancel() override { cancelEvent_.Set(); }

private:
    const std::string taskID_;
    const std::string requestText_;
    const PerformQuarantineEnvironment environment_;
    const std::string archiveID_;
    const std::optional<std::string> archiveIDValue_;
    Common::Event cancelEvent_{true, false};
};

}  // namespace Quarantine
