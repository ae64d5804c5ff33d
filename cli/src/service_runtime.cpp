/*
 * Keeps one optional process-wide service record behind a mutex. SetServiceRuntime replaces or
 * clears it, the Note calls update fields of a record that is present, and readers get a copy that
 * later updates do not touch.
 */
#include "cli/service_runtime.h"

#include <mutex>

namespace QuarantineCtl {
namespace {

std::mutex runtimeMutex;
std::optional<ServiceRuntime> runtime;  // guarded by runtimeMutex

}  // namespace

const char* ToolVersion() { return QUARANTINE_VERSION; }

std::optional<ServiceRuntime> CurrentServiceRuntime() {
    std::lock_guard<std::mutex> lock(runtimeMutex);
    return runtime;
}

void SetServiceRuntime(const std::optional<ServiceRuntime>& set) {
    std::lock_guard<std::mutex> lock(runtimeMutex);
    runtime = set;
}

void NoteServiceSetup(const std::string& setupText) {
    std::lock_guard<std::mutex> lock(runtimeMutex);
    // With no record set the note is dropped; it never creates one.
    if (runtime) {
        runtime->setupText = setupText;
    }
}

void NoteMaintenancePass(std::time_t when, int32_t result) {
    std::lock_guard<std::mutex> lock(runtimeMutex);
    if (runtime) {
        runtime->lastMaintenance = when;
        runtime->lastMaintenanceResult = result;
    }
}

}  // namespace QuarantineCtl
