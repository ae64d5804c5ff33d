#include "task_framework/launch_and_wait.h"

#include <memory>

#include "task_framework/completion_trap.h"

namespace Quarantine {

StatusResult LaunchAndWait(DataBusInterface& backend, const std::string& taskID, const std::string& abortReason) {
    auto trap = std::make_shared<CompletionTrap>();
    LaunchResult launched = backend.LaunchTask(taskID, trap);
    if (launched.status != StatusCode::Success) {
        // Refused (and logged) when the launch had taken the request already.
        backend.AbortPostedTask(taskID, abortReason);
        return StatusResult{launched.status, launched.error};
    }
    return trap->Wait();
}

}  // namespace Quarantine
