/*
 * Lets a command collect the warnings logged while it ran: HostLogMark() is taken first, and
 * HostWarningsSince() later filters the lines kept after it. Both read the logger that
 * ScopedHostLog published, and without one give 0 and an empty list.
 */
#include "cli/host_warnings.h"

#include <atomic>

namespace QuarantineCtl {
namespace {

std::atomic<const Host::Logger*> currentLog{nullptr};

}  // namespace

// Only the address is kept, so the logger must outlive this scope.
ScopedHostLog::ScopedHostLog(const Host::Logger& log) { currentLog.store(&log); }

ScopedHostLog::~ScopedHostLog() { currentLog.store(nullptr); }

uint64_t HostLogMark() {
    const Host::Logger* log = currentLog.load();
    return log ? log->KeptCount() : 0;
}

std::vector<std::string> HostWarningsSince(uint64_t mark, const std::string& fragment) {
    std::vector<std::string> warnings;
    const Host::Logger* log = currentLog.load();
    if (!log) {
        return warnings;
    }
    for (const Host::Logger::Line& line : log->LinesSince(mark)) {
        if (line.level == CRTTI_LOG_WARNING && line.text.find(fragment) != std::string::npos) {
            warnings.push_back(line.text);
        }
    }
    return warnings;
}

}  // namespace QuarantineCtl
