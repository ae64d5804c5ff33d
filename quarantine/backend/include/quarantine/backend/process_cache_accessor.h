#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/non_copyable.h"
#include "quarantine/backend/terminated_process_info.h"

namespace Quarantine {

// Receives each process killed on behalf of a quarantine.
class TerminateProcessListener {
public:
    virtual ~TerminateProcessListener() = default;
    virtual void OnProcessTerminated(const TerminatedProcessInfo& info) = 0;
};

class ProcessCacheAccessorInteface : public Common::NonCopyable {
public:
    using LogCallback = std::function<void(int32_t level, const std::string& text)>;

    virtual ~ProcessCacheAccessorInteface() = default;
    // Kills every running process whose image is the file at `path` and reports each one killed.
    // Failures are logged; nothing is thrown.
    virtual void TerminateAllRunningProcessesByImagePath(const std::string& path,
                                                         TerminateProcessListener& listener,
                                                         const LogCallback& log) = 0;
};

}  // namespace Quarantine
