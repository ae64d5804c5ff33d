#pragma once

#include "common/error.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {

// The outcome of an operation that reports instead of throwing: Success comes with an
// empty error, any other status with the error that explains it.
struct StatusResult {
    StatusCode status = StatusCode::Success;
    Common::Error error;
};

}  // namespace Quarantine
