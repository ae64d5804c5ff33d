#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/logger.h"

namespace QuarantineCtl {

// Makes the host's log of this process the one that commands read warnings from, for the
// object's life: the host's driver manager tells the log alone that it changed a file it
// restored (set-id bits dropped when the owner could not be restored, say).
class ScopedHostLog {
public:
    explicit ScopedHostLog(const Host::Logger& log);
    ~ScopedHostLog();
    ScopedHostLog(const ScopedHostLog&) = delete;
    ScopedHostLog& operator=(const ScopedHostLog&) = delete;
};

// How many lines the host's log holds now; 0 without one.
uint64_t HostLogMark();
// The warnings logged since `mark` that contain `fragment`; none without a log.
std::vector<std::string> HostWarningsSince(uint64_t mark, const std::string& fragment);

}  // namespace QuarantineCtl
