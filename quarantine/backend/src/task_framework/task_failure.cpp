/*
 * Helps tasks deal with failure: one part picks the status to end with from the fields an error
 * carries, the other removes leftover files.
 */
#include "task_framework/task_failure.h"

#include <cstdint>

#include "common/os_path.h"
#include "log_levels.h"
#include "minicmn/error.h"
#include "minicmn/stream.h"

namespace Quarantine {

bool IsDiskFull(const Common::Error& error) {
    uint64_t value = 0;
    return Common::LookupErrorUint64Field(error, minicmn_ERROR_TAG_STREAM_IO, value) &&
           value == MINICMN_STREAM_DISK_FULL;
}

StatusCode StatusOfTaskFailure(const Common::Error& error) {
    uint64_t value = 0;
    // A status set explicitly wins, even when the error also reports a full disk.
    if (Common::LookupErrorUint64Field(error, ERROR_TAG_OPERATION_STATUS, value)) {
        return static_cast<StatusCode>(value);
    }
    return IsDiskFull(error) ? StatusCode::ErrorDiskFull : StatusCode::ErrorInternal;
}

void DeleteTemporaryArtifacts(TaskContext& context, const std::vector<std::string>& artifacts) {
    try {
        for (const std::string& path : artifacts) {
            // The inner try lets the loop go on to the next file after a failed deletion. The
            // outer one catches a Common::Error thrown while that failure is being logged, which
            // ends the loop with the remaining files untouched.
            try {
                Common::DeleteFileIfExist(path);
                context.Log(LOG_INFO, "Deleted temporary artifact '" + path + "'");
            } catch (const Common::Error& error) {
                context.Log(LOG_ERROR, COMMON_LOGIC_ERROR("Can't delete temporary artifact '" + path + "'")
                                           .AddSubError(error)
                                           .ToCompactString());
            }
        }
    } catch (const Common::Error& error) {
        context.Log(LOG_ERROR, COMMON_LOGIC_ERROR("Temporary artifacts deletion has been aborted")
                                   .AddSubError(error)
                                   .ToCompactString());
    }
}

}  // namespace Quarantine
