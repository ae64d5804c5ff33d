/*
 * Runs one ArchiveUpgradeTask after another for the archives of a request, sharing one environment
 * and one retention and cleanset setting between them.
 */
#include <utility>

#include "common/uuid.h"
#include "upgrade_quarantine.h"

namespace Quarantine {

BulkUpgradeTask::BulkUpgradeTask(std::string taskID, TaskUpgradeRequest request,
                                 std::shared_ptr<const UpgradeEnvironment> environment)
    : taskID_(std::move(taskID)), request_(std::move(request)), environment_(std::move(environment)) {}

const std::string& BulkUpgradeTask::Describe() const {
    static const std::string name = "BULK-UPGRADE";
    return name;
}

std::unique_ptr<Task> BulkUpgradeTask::CreateTaskForArchiveUpgrade(const std::string& archive, uint64_t mtime) const {
    return std::make_unique<ArchiveUpgradeTask>(
        Common::NewUuidAsStringLower(), ArchiveUpgradeRequest{archive, mtime, request_.retention, request_.cleanset},
        environment_);
}

// The result of a child is not looked at, so a failed archive does not stop the ones after it.
// Cancellation is checked before each child, and an empty list succeeds at once.
TaskResult BulkUpgradeTask::Perform(TaskContext& context) {
    try {
        for (const LegacyArchiveRef& entry : request_.archives) {
            if (context.IsCanceled()) {
                return context.MakeCancelError();
            }
            // Each child records its own outcome in the work list.
            context.ExecuteChild(CreateTaskForArchiveUpgrade(entry.archive, static_cast<uint64_t>(entry.mtime)));
        }
    } catch (const Common::Error& error) {
        // Reached only when an error is thrown out of the loop itself; the remaining archives are
        // then not started.
        return {GetStatusCode(error), error};
    }
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
