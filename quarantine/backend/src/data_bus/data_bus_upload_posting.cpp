/*
 * Accepts a request to generate an upload: checks it, stores it as a posted task, and records a
 * refusal in the audit log.
 */
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {

// Wraps the actual posting so that its several early returns share one audit entry. Any status but
// Success is audited, including ErrorNotAllowed, which the inner method returns without logging an
// error of its own.
StatusResult DataBus::PostTaskToGenerateUpload(const std::string& taskID, const GenerateUploadRequest& request) {
    StatusResult result = PostTaskToGenerateUploadImpl(taskID, request);
    if (result.status != StatusCode::Success) {
        WriteAuditLog(GenerateUploadTaskFactory::TAG_ACTIVITY_NAME,
                      generateUploadFactory_.SerializeRequest(taskID, request), result.status, result.error);
    }
    return result;
}

StatusResult DataBus::PostTaskToGenerateUploadImpl(const std::string& taskID, const GenerateUploadRequest& request) {
    // Checked first because the ID becomes part of every later message and the key the task is
    // posted under.
    if (!Common::IsUuid(taskID)) {
        return RefusePost(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Invalid task ID: " + taskID),
                          "Can't post task to notify about detection: ");
    }
    const std::string failurePrefix = "Can't post task(" + taskID + ") to notify about detection: ";
    const std::string logPrefix =
        "Task request(" + taskID + "/" + GenerateUploadTaskFactory::TAG_ACTIVITY_NAME + "): ";
    const TaskRequestValidation validation = generateUploadFactory_.ValidateRequest(
        request, [this, &logPrefix](int level, const std::string& text) { Log(level, logPrefix + text); });
    if (validation.status == StatusCode::ErrorNotAllowed) {
        // Uploads are not wanted: not an error.
        return StatusResult{validation.status, validation.error};
    }
    if (validation.status != StatusCode::Success) {
        return RefusePost(validation.status, validation.error, failurePrefix);
    }
    // What is posted is the request text and archive ID that the validation returned, not the
    // caller's structure.
    StatusResult posted = PostTaskRequest(taskID, validation.archiveID, GenerateUploadTaskFactory::TAG_ACTIVITY_NAME,
                                          validation.request);
    if (posted.status != StatusCode::Success) {
        Log(LOG_ERROR, failurePrefix + posted.error.ToCompactString());
        return posted;
    }
    Log(LOG_INFO, "Successfully posted task(" + taskID + ") to notify about detection: " + validation.request);
    return posted;
}

}  // namespace Quarantine
