#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "perform_quarantine/perform_quarantine.h"
#include "perform_quarantine/perform_quarantine_request.h"
#include "quarantine/backend/quarantine_dbus_setup_config.h"
#include "quarantine/backend/task.h"
#include "quarantine/backend/task_requests.h"
#include "task_framework/task_factory.h"
#include "upload_constraints/upload_constraints.h"

namespace Quarantine {

// What every generate-upload task of a factory works with; the services are lent by the
// backend and outlive the tasks.
struct GenerateUploadEnvironment {
    std::string uploadsCacheDirectory;
    UploadMethod uploadMethod;
    ImpersonationAPI::ImpersonationProvider& impersonation;
    VirtFS::FileSystemProvider& fileSystem;
    VirtFS::VfsErrorDecorator& errorDecorator;
    PostUploadCallback postUpload;
    UploadConstraints& uploadConstraints;
    Core::ArchivePassword archivePassword;
    std::shared_ptr<Core::SecurityContext> backupOperator;
};

// Validates requests to upload a file that is not quarantined and makes their tasks.
class GenerateUploadTaskFactory : public Common::NonCopyable {
public:
    static constexpr char TAG_ACTIVITY_NAME[] = "GENUPLOAD";

    GenerateUploadTaskFactory(bool forceThreatNameValidation, std::string uploadsCacheDirectory,
                              UploadMethod uploadMethod, ImpersonationAPI::ImpersonationProvider& impersonation,
                              VirtFS::FileSystemProvider& fileSystem, VirtFS::VfsErrorDecorator& errorDecorator,
                              PostUploadCallback postUpload, UploadConstraints& uploadConstraints,
                              Core::ArchivePassword archivePassword = Core::DefaultArchivePassword());

    // Refuses with ErrorNotAllowed while uploads are disabled, before the file is looked at.
    TaskRequestValidation ValidateRequest(const GenerateUploadRequest& request, const ValidationLogger& log) const;
    // The request as the caller gave it, for the audit log; never fails.
    std::string SerializeRequest(const std::string& taskID, const GenerateUploadRequest& request) const;
    std::unique_ptr<Task> CreateTask(const std::string& taskID, const std::string& archiveID,
                                     const std::string& requestText) const;

private:
    const bool forceThreatNameValidation_;
    const GenerateUploadEnvironment environment_;
};

// Packs the file into an archive directly in the uploads cache (the original is left alone)
// and hands it to the upload, or throws it away when the constraints refuse it.
class GenerateUploadTask : public Task {
public:
    GenerateUploadTask(std::string taskID, std::string archiveID, std::string requestText,
                       GenerateUploadEnvironment environment);

    bool IsTaskSystemCritical() const override { return false; }
    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveIDValue_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

private:
    TaskResult PerformImpl(TaskContext& context, const TaskPerformRequest& request,
                           std::vector<std::string>& artifacts);

    const std::string taskID_;
    const std::string requestText_;
    const GenerateUploadEnvironment environment_;
    const std::string archiveID_;
    const std::optional<std::string> archiveIDValue_;
};

}  // namespace Quarantine
