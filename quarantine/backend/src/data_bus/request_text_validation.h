#pragma once

#include <string>

#include "quarantine/backend/task_requests.h"
#include "quarantine/status/status_result.h"

namespace Quarantine {

// Stored requests are JSON, which carries only UTF-8 text: text that is not would be stored
// as other text (U+FFFD in place of its bytes), and the task would act on something else.
// Such text is refused at posting, before anything is stored, with `status` and a message
// naming `field`.
StatusResult RequireUtf8RequestText(const char* field, const std::string& text, StatusCode status);

// A path is refused (ErrorBadPath) when it holds a NUL byte, which would cut it short at the
// system's calls. Bytes that are not UTF-8 are allowed: the stored request escapes them.
StatusResult RequireUsableRequestPath(const char* field, const std::string& path);

// The text fields of a quarantine request: the path as above, the threat name
// (ErrorBadThreatName), the initiator and the entitlements (ErrorInternal) as UTF-8.
StatusResult ValidatePerformRequestText(const PerformRequest& request);

}  // namespace Quarantine
