#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/addon_library.h"
#include "host/framework.h"

namespace Host {

struct StepResult {
    std::string step;
    int32_t result;
    std::string detail;  // what went wrong, when the step can say
};

// Drives one add-on through the host's calling order: load (CrttiLoadAddon), request
// interfaces, initialize, model status, pre-stop, stop, destroy. Each step can also be
// called alone; a step that needs the component throws std::logic_error when none is
// registered. A component still alive at destruction is destroyed before the file is
// unloaded.
class AddonSession {
public:
    // Loads the file; throws std::runtime_error when it cannot be loaded.
    AddonSession(Framework& framework, const std::string& addonPath);
    ~AddonSession();
    AddonSession(const AddonSession&) = delete;
    AddonSession& operator=(const AddonSession&) = delete;

    const AddonLibrary& Library() const { return library_; }
    _CrttiComponent* Component() const { return framework_.Registry().Component(); }

    int32_t Load();
    int32_t RequestInterfaces();
    int32_t Initialize();
    int32_t ModelStatus(int32_t status);
    int32_t PreStop();
    int32_t Stop();
    void Destroy();

    // Empty when every record handed out so far was released exactly once, by its requester.
    std::string CheckReleases() const;

    // The whole order. After a failed load only a registered component is destroyed;
    // initialize is called only after interfaces were obtained. Ends with "release check"
    // (0 or 1 with CheckReleases() as detail).
    std::vector<StepResult> RunLifecycle();

private:
    _CrttiComponent& RequireComponent() const;

    Framework& framework_;
    AddonLibrary library_;
};

}  // namespace Host
