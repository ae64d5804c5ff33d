#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/component_info.h"

namespace Host {

struct ProcessEntry {
    uint32_t pid;
    uint64_t startTime;  // clock ticks after boot: with the pid it names one process
    // The target of <proc>/PID/exe without a trailing " (deleted)"; absent when unreadable.
    std::optional<std::string> imagePath;
};

// The processes listed under `procRoot` (normally "/proc"). Processes that end while the
// list is made are left out. Throws std::runtime_error when `procRoot` cannot be listed.
std::vector<ProcessEntry> ListProcesses(const std::string& procRoot);

// "si/procview": a handle without operations.
std::unique_ptr<InterfaceInstance> NewProcessViewInterface();

// "procview/controller": its snapshots list the processes under `procRoot`, with the start
// time as the process value.
std::unique_ptr<InterfaceInstance> NewProcessViewControllerInterface(const std::string& procRoot);

}  // namespace Host
