#pragma once

#include <optional>
#include <string>

#include "common/error.h"
#include "common/event_condvar.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/backend/task.h"

namespace Quarantine {

// A completion a thread can wait on: one posting, one wait.
class CompletionTrap : public NullAsyncCompletion {
public:
    CompletionTrap();

    void Completed(const std::string& activityID, const std::optional<std::string>& archiveID,
                   StatusCode status, const Common::Error& error) override;

    // Blocks until Completed has run, then returns what it stored.
    TaskResult Wait();

private:
    // Auto-reset; the result is written before it is set and read after the wait.
    Common::Event completed_{false, false};
    StatusCode status_ = StatusCode::ErrorInternal;
    Common::Error error_;
};

}  // namespace Quarantine
