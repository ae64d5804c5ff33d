#include "cli/host_warnings.h"

#include <atomic>

namespace QuarantineCtl {
namespace {

std::atomic<const Host::Logger*> currentLog{nullptr};

}  // namespace

ScopedHostLog::ScopedHostLog(const Host::Logger& log) { currentLog.store(&log); }

ScopedHostLog::~ScopedHostLog() { currentLog.store(nullptr); }

size_t HostLogMark() {
    const Host::Logger* log = currentLog.load();
    return log ? log->Lines().size() : 0;
}

std::vector<std::string> HostWarningsSince(size_t mark, const std::string& fragment) {
    std::vector<std::string> warnings;
    const Host::Logger* log = currentLog.load();
    if (!log) {
        return warnings;
    }
    const std::vector<Host::Logger::Line> lines = log->Lines();
    for (size_t at = mark; at < lines.size(); ++at) {
        if (lines[at].level == CRTTI_LOG_WARNING && lines[at].text.find(fragment) != std::string::npos) {
            warnings.push_back(lines[at].text);
        }
    }
    return warnings;
}

}  // namespace QuarantineCtl
