#pragma once

#include <cstdint>
#include <string>

namespace Quarantine {

// A process that was killed on behalf of a quarantine because it ran the quarantined file.
struct TerminatedProcessInfo {
    uint32_t processID = 0;
    // A second number the process view reports; carried to the caller, never interpreted.
    uint64_t processValue = 0;
    // As the process view reported it, letter case unchanged.
    std::string imagePath;
};

}  // namespace Quarantine
