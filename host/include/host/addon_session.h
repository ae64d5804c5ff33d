#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/addon_library.h"
#include "host/framework.h"
#include "host/quarantine_tables.h"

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
    // An add-on linked into the host program: `entry` is its CrttiLoadAddon. Programs that
    // must reach the add-on's own objects (its backend, before the interface tables exist)
    // drive it this way; everything else goes through the same records as a loaded file.
    AddonSession(Framework& framework, _CrttiLoadAddonFunc entry);
    ~AddonSession();
    AddonSession(const AddonSession&) = delete;
    AddonSession& operator=(const AddonSession&) = delete;

    // Throws std::logic_error for a linked-in add-on.
    const AddonLibrary& Library() const;
    _CrttiComponent* Component() const { return framework_.Registry().Component(); }
    // The add-on's interface tables, once it is loaded; see FindQuarantineTables.
    QuarantineTables Tables() const { return FindQuarantineTables(framework_.Registry()); }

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
    std::unique_ptr<AddonLibrary> library_;  // null for a linked-in add-on
    _CrttiLoadAddonFunc entry_;
};

}  // namespace Host
