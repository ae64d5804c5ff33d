#pragma once

#include <sys/stat.h>

#include <string>

#include "quarantine/backend/task.h"

namespace Quarantine {

// The verdict on the entry at `path` of a request: from the errno of a failed status query
// (`status` null), or from the status the query (not following a last link) gave.
TaskResult FileStatusVerdict(const std::string& path, int errnum, const struct stat* status);

// The verdict on a path that has a symbolic link in a component (ErrorBadPath).
TaskResult LinkedPathVerdict(const std::string& path);

}  // namespace Quarantine
