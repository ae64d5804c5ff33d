#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "quarantine/backend/task.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {

// Whether the error is a stream's (or the database's) report of a full disk.
bool IsDiskFull(const Common::Error& error);

// The status a task ends with for a failure: the one the error carries, else ErrorDiskFull
// for a stream that found the disk full, else ErrorInternal.
StatusCode StatusOfTaskFailure(const Common::Error& error);

// Removes the files a failed run left behind, in the order given, logging each; nothing it
// meets is thrown.
void DeleteTemporaryArtifacts(TaskContext& context, const std::vector<std::string>& artifacts);

}  // namespace Quarantine
