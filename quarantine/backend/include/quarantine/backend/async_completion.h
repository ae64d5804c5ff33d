#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "common/non_copyable.h"
#include "quarantine/status/error_codes.h"
#include "quarantine/status/status_result.h"
#include "quarantine/backend/terminated_process_info.h"

namespace Quarantine {

// Handed to whoever posted a task.
class AsyncAction : public Common::NonCopyable {
public:
    virtual ~AsyncAction() = default;
    virtual const std::string& GetActivityID() const = 0;
    // Only the first request has an effect: it marks the task cancelled and calls Task::Cancel.
    virtual void Cancel() = 0;
};

// The outcome of starting a task: its action, set only with Success.
struct LaunchResult : StatusResult {
    std::shared_ptr<AsyncAction> action;
};

// How the poster of a task learns about it; every call comes on the task's thread.
class AsyncCompletion : public Common::NonCopyable {
public:
    virtual ~AsyncCompletion() = default;
    virtual void OnProgress(const std::string& activityID, uint64_t done, uint64_t total) = 0;
    virtual void OnProcessTerminated(const std::string& activityID, const TerminatedProcessInfo& info) = 0;
    // Exactly once per started task, after the activity was recorded as completed.
    // archiveID is the task's archive ID as it was when the task started.
    virtual void Completed(const std::string& activityID, const std::optional<std::string>& archiveID,
                           StatusCode status, const Common::Error& error) = 0;
};

class NullAsyncCompletion : public AsyncCompletion {
public:
    void OnProgress(const std::string&, uint64_t, uint64_t) override {}
    void OnProcessTerminated(const std::string&, const TerminatedProcessInfo&) override {}
    void Completed(const std::string&, const std::optional<std::string>&, StatusCode,
                   const Common::Error&) override {}
};

}  // namespace Quarantine
