/*
 * Keeps the upload configuration behind a reader-writer lock and decides whether a sample may be
 * uploaded. An update replaces the configuration as a whole, and a decision works on one copy of
 * it, so it can't mix old and new settings.
 */
#include "upload_constraints/upload_constraints.h"

#include <mutex>
#include <shared_mutex>

#include "common/os_path.h"
#include "log_levels.h"

namespace Quarantine {

void UploadConstraintsModel::UpdateUploadConstraints(const UploadConstraintsConfiguration& configuration) {
    std::unique_lock<Common::SharedMutex> lock(lock_);
    configuration_ = configuration;
}

bool UploadConstraintsModel::IsUploadEnabled() const {
    std::shared_lock<Common::SharedMutex> lock(lock_);
    return configuration_.enabled;
}

UploadConstraintsConfiguration UploadConstraintsModel::Current() const {
    std::shared_lock<Common::SharedMutex> lock(lock_);
    return configuration_;
}

bool UploadConstraintsModel::PassUploadConstraints(const UploadConstraintsRequest& request,
                                                   const Logger& log) const {
    // The lock is held only while copying, so the logger runs without it and a slow logger doesn't
    // block an update.
    const UploadConstraintsConfiguration configuration = Current();
    const std::string name = Common::GetBaseName(request.path);
    const std::string prefix = "Upload constraints for '" + name + "': ";
    const auto report = [&log](const std::string& text) {
        // Calling an empty std::function would throw, so a caller may pass no logger.
        if (log) {
            log(LOG_INFO, text);
        }
    };
    report("Checking upload constraints for '" + name + "' ...");
    if (!configuration.enabled) {
        report(prefix + "upload not enabled in config");
        return false;
    }
    if (configuration.require_native_exe && !request.isNativeExecutable) {
        report(prefix + "upload not enabled: given sample is not a native executable");
        return false;
    }
    // The limit itself is allowed: with size_limit 100, a sample of 100 bytes passes and one of
    // 101 is refused.
    if (configuration.require_size_limit && request.size > configuration.size_limit) {
        report(prefix + "upload not enabled: given sample size " + std::to_string(request.size) +
               " exceeds allowed limit");
        return false;
    }
    report(prefix + "passed");
    return true;
}

}  // namespace Quarantine
