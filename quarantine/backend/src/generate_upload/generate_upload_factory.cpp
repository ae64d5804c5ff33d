/*
 * Turns an upload request into a stored task in two stages. Validation checks the request and, on
 * success, yields the JSON text and a fresh archive ID; task creation later takes those two
 * strings back with a task ID. The environment built in the constructor is shared by validation
 * and by the tasks, each of which gets its own copy.
 */
#include <memory>
#include <utility>

#include "common/error.h"
#include "common/uuid.h"
#include "common/string_utils.h"
#include "generate_upload/generate_upload.h"
#include "generate_upload/generate_upload_request.h"

namespace Quarantine {

// The braces fill GenerateUploadEnvironment by position, so their order must follow the order of
// its fields. The backup operator is created once here and shared by the tasks through its
// shared_ptr.
GenerateUploadTaskFactory::GenerateUploadTaskFactory(
    bool forceThreatNameValidation, std::string uploadsCacheDirectory, UploadMethod uploadMethod,
    ImpersonationAPI::ImpersonationProvider& impersonation, VirtFS::FileSystemProvider& fileSystem,
    VirtFS::VfsErrorDecorator& errorDecorator, PostUploadCallback postUpload, UploadConstraints& uploadConstraints,
    Core::ArchivePassword archivePassword)
    : forceThreatNameValidation_(forceThreatNameValidation),
      environment_{std::move(uploadsCacheDirectory),
                   uploadMethod,
                   impersonation,
                   fileSystem,
                   errorDecorator,
                   std::move(postUpload),
                   uploadConstraints,
                   std::move(archivePassword),
                   Core::CreateBackupOperator()} {}

TaskRequestValidation GenerateUploadTaskFactory::ValidateRequest(const GenerateUploadRequest& request,
                                                                 const ValidationLogger& log) const {
    TaskRequestValidation validation;
    // Both early refusals leave the request text and the archive ID empty, and put the same status
    // in the result and in its error.
    const auto refuse = [&validation](StatusCode status, const std::string& message) {
        validation.status = status;
        validation.error = SetStatusCode(status, COMMON_LOGIC_ERROR(message));
        return validation;
    };
    // A threat name of blanks counts as empty: with the flag set, "  " strips to "" and is
    // refused. With the flag clear it passes and is stored as "".
    if (forceThreatNameValidation_ && Common::StripString(request.threat).empty()) {
        return refuse(StatusCode::ErrorBadThreatName,
                      "Cannot initiate request to perform sample upload when threat name is empty");
    }
    if (!environment_.uploadConstraints.IsUploadEnabled()) {
        return refuse(StatusCode::ErrorNotAllowed, "Upload not enabled by configuration");
    }
    uint64_t attributes = 0;
    std::shared_ptr<ImpersonationAPI::UserIdentity> user;
    TaskResult result;
    try {
        result = ValidateFilePath(request.file, attributes, user, environment_.impersonation, log);
        if (result.status == StatusCode::Success) {
            // Serialization can throw on bad entitlements, so it runs inside the try and before
            // the archive ID is made; such a failure becomes the validation's status, with no ID
            // assigned.
            validation.request = SerializeStoredGenerateUploadRequest(request, attributes);
            validation.archiveID = Common::NewUuidAsStringLower();
        }
    } catch (const Common::Error& error) {
        result = {GetStatusCode(error), error};
    }
    validation.status = result.status;
    validation.error = result.error;
    return validation;
}

std::string GenerateUploadTaskFactory::SerializeRequest(const std::string& taskID,
                                                        const GenerateUploadRequest& request) const {
    return SerializeGenerateUploadAuditRequest(taskID, request);
}

std::unique_ptr<Task> GenerateUploadTaskFactory::CreateTask(const std::string& taskID, const std::string& archiveID,
                                                            const std::string& requestText) const {
    return std::make_unique<GenerateUploadTask>(taskID, archiveID, requestText, environment_);
}

}  // namespace Quarantine
