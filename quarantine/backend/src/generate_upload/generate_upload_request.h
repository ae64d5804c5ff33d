#pragma once

#include <cstdint>
#include <string>

#include "perform_quarantine/perform_quarantine_request.h"
#include "quarantine/backend/task_requests.h"

namespace Quarantine {

// The compact JSON text stored with a posted request (the threat name stripped). Throws the
// parser's error when the entitlements are not a JSON object.
std::string SerializeStoredGenerateUploadRequest(const GenerateUploadRequest& request, uint64_t attributes);
// The request as the caller gave it, with the task ID.
std::string SerializeGenerateUploadAuditRequest(const std::string& taskID, const GenerateUploadRequest& request);
// The stored request read back; policy, retention, cleanset and upload stay at their defaults.
TaskPerformRequest ParseStoredGenerateUploadRequest(const std::string& text);

}  // namespace Quarantine
