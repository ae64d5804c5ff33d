#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/event_condvar.h"
#include "file_access/file_deleter.h"
#include "quarantine/backend/process_cache_accessor.h"
#include "quarantine/backend/task.h"
#include "quarantine/core/privileges_nix.h"

namespace Quarantine {

class OriginalFile;

// What deleting the original of one quarantine needs.
struct DeleteAttempts {
    TaskContext& context;
    const std::string& file;
    OriginalFile& original;
    // Waits before the second, third, ... attempt (milliseconds).
    const std::vector<uint32_t>& retryIntervals;
    // Set by a cancel request: ends a wait at once.
    Common::Event& cancelEvent;
    FileDeleter& deleter;
    DeleteFileHints hints;
    Core::SecurityContext& security;
    TerminateProcessListener& listener;
};

// Deletes the original, one attempt more than there are retry intervals, while it is still
// the file that was archived. Returns false when the task was cancelled during a wait, and
// throws the error of the last attempt (or at once when the file changed).
bool DeleteOriginalSample(const DeleteAttempts& attempts);

}  // namespace Quarantine
