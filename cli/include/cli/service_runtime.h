#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace QuarantineCtl {

// The version of quarantinectl, the service's included.
const char* ToolVersion();

// What the service running in this process says of itself, for `status`.
struct ServiceRuntime {
    pid_t pid = 0;
    std::time_t since = 0;
    // The text of the setup file the add-on runs with.
    std::string setupText;
    bool autorun = false;
    std::optional<std::time_t> lastMaintenance;
    int32_t lastMaintenanceResult = 0;
};

// Set by the daemon while it serves; none in any other run.
std::optional<ServiceRuntime> CurrentServiceRuntime();
void SetServiceRuntime(const std::optional<ServiceRuntime>& runtime);
void NoteServiceSetup(const std::string& setupText);
void NoteMaintenancePass(std::time_t when, int32_t result);

}  // namespace QuarantineCtl
