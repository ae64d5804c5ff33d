/*
 * Checks the text fields of incoming requests and turns the first unusable one into a status with
 * a message; a default StatusResult means the field was accepted.
 */
#include "data_bus/request_text_validation.h"

#include "common/error.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

// Puts the status into the error as well, so both parts of the result agree.
StatusResult Refused(StatusCode status, const std::string& message) {
    return StatusResult{status, SetStatusCode(status, COMMON_LOGIC_ERROR(message))};
}

}  // namespace

StatusResult RequireUtf8RequestText(const char* field, const std::string& text, StatusCode status) {
    if (!Core::IsValidUtf8(text)) {
        return Refused(status, std::string("Can't accept request: ") + field + " is not valid UTF-8 text");
    }
    return StatusResult{};
}

StatusResult RequireUsableRequestPath(const char* field, const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        // c_str() ends the quoted path at its first NUL byte, so the message shows only the part
        // before it.
        return Refused(StatusCode::ErrorBadPath, std::string("Can't accept request: ") + field +
                                                     " holds a NUL byte: '" + path.c_str() + "'");
    }
    return StatusResult{};
}

StatusResult ValidatePerformRequestText(const PerformRequest& request) {
    // All four checks run before the loop looks at them, and their order decides which refusal is
    // reported: with a bad path and a bad threat name the caller gets ErrorBadPath.
    const StatusResult checks[] = {
        RequireUsableRequestPath("file path", request.file),
        RequireUtf8RequestText("threat name", request.threat, StatusCode::ErrorBadThreatName),
        RequireUtf8RequestText("initiator", request.initiator, StatusCode::ErrorInternal),
        RequireUtf8RequestText("entitlements", request.entitlements, StatusCode::ErrorInternal),
    };
    for (const StatusResult& check : checks) {
        if (check.status != StatusCode::Success) {
            return check;
        }
    }
    return StatusResult{};
}

}  // namespace Quarantine
