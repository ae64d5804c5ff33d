/*
 * Turns an asynchronous completion into a blocking call: Completed stores the task's outcome and
 * then sets the event that Wait sleeps on.
 */
#include "task_framework/completion_trap.h"

namespace Quarantine {

CompletionTrap::CompletionTrap() : error_(COMMON_LOGIC_ERROR("Unknown")) {}

void CompletionTrap::Completed(const std::string&, const std::optional<std::string>&, StatusCode status,
                               const Common::Error& error) {
    status_ = status;
    error_ = error;
    completed_.Set();
}

TaskResult CompletionTrap::Wait() {
    completed_.Wait();
    return {status_, error_};
}

}  // namespace Quarantine
