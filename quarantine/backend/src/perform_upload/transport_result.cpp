/*
 * Maps the way a transfer ended to a status and error for the upload task, testing for
 * cancellation first, then for network failures, then for success, and describing what is left by
 * its HTTP status or curl code.
 */
#include <string>
#include <utility>

#include "perform_upload/perform_upload.h"

namespace Quarantine {

std::pair<StatusCode, Common::Error> ConvertTransportCompletionToTaskResult(
    const CurlTransport::RequestCompletion& completion, TaskContext& context) {
    if (completion.cancelled) {
        // The transfer can be marked cancelled while the task is not; only a cancelled task gets
        // the cancel error.
        if (context.IsCanceled()) {
            const TaskResult cancel = context.MakeCancelError();
            return {cancel.status, cancel.error};
        }
        return {StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Connectivity action has been aborted")};
    }
    if (CurlTransport::IsRetriableNetworkError(completion.curlCode)) {
        // The transport's text tells a refused connection from a stalled transfer.
        Common::Error error = COMMON_LOGIC_ERROR("Remote server is unreachable");
        if (!completion.message.empty()) {
            error.AddSubError(COMMON_LOGIC_ERROR(completion.message));
        }
        return {StatusCode::ErrorInternal, error};
    }
    // A 204 counts only when the completion says that no content is accepted; otherwise it becomes
    // "Connectivity action: Bad response: HTTP 204".
    if (completion.curlCode == 0 &&
        (completion.httpStatus == 200 || (completion.httpStatus == 204 && completion.noContentAccepted))) {
        return {StatusCode::Success, Common::Error()};
    }
    std::string message = "Connectivity action: ";
    // A curl code of 0 with no HTTP status takes the other branch and reads "Curl code: 0".
    if (completion.curlCode == 0 && completion.httpStatus != 0) {
        message += "Bad response: HTTP " + std::to_string(completion.httpStatus);
        if (!completion.message.empty()) {
            message += ": " + completion.message;
        }
    } else {
        message += "Curl code: " + std::to_string(completion.curlCode);
        if (!completion.message.empty()) {
            message += "; " + completion.message;
        }
    }
    return {StatusCode::ErrorInternal, COMMON_LOGIC_ERROR(message)};
}

}  // namespace Quarantine
