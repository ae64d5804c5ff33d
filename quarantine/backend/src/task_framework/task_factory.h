#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/status/status_result.h"

namespace Quarantine {

// What a task factory's ValidateRequest hands back at posting time. A status other than
// Success rejects the request; otherwise the backend stores the archive ID (when the kind
// has one) and the serialized request, from which the factory's CreateTask rebuilds the
// task at launch.
struct TaskRequestValidation : StatusResult {
    std::optional<std::string> archiveID;
    // Compact JSON text.
    std::string request;
};

}  // namespace Quarantine
