/*
 * Drives one add-on through the host's calling order. The entry function gets the registry,
 * configuration and logger records and registers a component; each later step looks that component
 * up again in the shared framework and calls one of its slots, passing the slot's result back
 * unchanged. Load has to come first, since the steps that need a component throw without one, and
 * the release check is meaningful only after the component is destroyed.
 */
#include "host/addon_session.h"

#include <stdexcept>

namespace Host {
namespace {

// Turns an empty slot into an exception, so a null function pointer is never called.
template <typename Slot>
Slot RequireSlot(Slot slot, const char* name) {
    if (!slot) {
        throw std::runtime_error(std::string("the component has no ") + name + " operation");
    }
    return slot;
}

}  // namespace

// entry_ is read through library_, so library_ must stay declared before entry_ in the class.
AddonSession::AddonSession(Framework& framework, const std::string& addonPath)
    : framework_(framework), library_(std::make_unique<AddonLibrary>(addonPath)), entry_(library_->Entry()) {}

AddonSession::AddonSession(Framework& framework, _CrttiLoadAddonFunc entry)
    : framework_(framework), entry_(entry) {
    if (!entry_) {
        throw std::invalid_argument("no add-on entry");
    }
}

// Destroys a component the caller left registered; an exception escaping from here would end the
// process.
AddonSession::~AddonSession() {
    try {
        if (Component()) {
            Destroy();
        }
    } catch (const std::exception&) {
        // A component without a destroy operation cannot be freed; the file is unloaded anyway.
    }
}

const AddonLibrary& AddonSession::Library() const {
    if (!library_) {
        throw std::logic_error("the add-on is linked into the host, not loaded from a file");
    }
    return *library_;
}

int32_t AddonSession::Load() {
    return entry_(framework_.Registry().Record(), framework_.Configuration().Record(),
                  framework_.Log().Record());
}

int32_t AddonSession::RequestInterfaces() {
    _CrttiComponent& component = RequireComponent();
    return RequireSlot(component.request_interfaces, "request-interfaces")(&component,
                                                                           framework_.Info().Record());
}

int32_t AddonSession::Initialize() {
    _CrttiComponent& component = RequireComponent();
    return RequireSlot(component.initialize, "initialize")(&component);
}

int32_t AddonSession::ModelStatus(int32_t status) {
    // Called only for its exception: with no callbacks registered, the notification would return 0
    // and look like success.
    RequireComponent();
    return framework_.Registry().NotifyModelStatus(status);
}

int32_t AddonSession::PreStop() {
    _CrttiComponent& component = RequireComponent();
    return RequireSlot(component.pre_stop, "pre-stop")(&component);
}

int32_t AddonSession::Stop() {
    _CrttiComponent& component = RequireComponent();
    return RequireSlot(component.stop, "stop")(&component);
}

void AddonSession::Destroy() {
    _CrttiComponent& component = RequireComponent();
    // Fetched before the registry forgets the component, so a missing slot throws with the
    // registration intact.
    auto destroy = RequireSlot(component.destroy, "destroy");
    // The records the component registered live inside it.
    framework_.Registry().Forget();
    destroy(&component);
}

std::string AddonSession::CheckReleases() const {
    std::string problems;
    for (const ComponentInfo::Handout& handout : framework_.Info().Handouts()) {
        // Only records never released are reported here; second or foreign releases come from
        // Faults(). Two leftovers read "'a' not released; 'b' not released".
        if (handout.releases == 0) {
            problems += (problems.empty() ? "'" : "; '") + handout.identifier + "' not released";
        }
    }
    for (const std::string& fault : framework_.Info().Faults()) {
        problems += (problems.empty() ? "" : "; ") + fault;
    }
    return problems;
}

std::vector<StepResult> AddonSession::RunLifecycle() {
    std::vector<StepResult> steps;
    const int32_t loaded = Load();
    steps.push_back({"load", loaded, ""});
    // Without a component nothing can be destroyed, so the load result is the only step.
    if (!Component()) {
        return steps;
    }
    if (loaded == 0) {
        const int32_t requested = RequestInterfaces();
        steps.push_back({"request interfaces", requested, ""});
        if (requested == 0) {
            steps.push_back({"initialize", Initialize(), ""});
        }
        // Runs even when requesting or initializing failed, as do pre-stop and stop; a failed load
        // skips straight to destroy.
        steps.push_back({"model status 1", ModelStatus(1), ""});
        steps.push_back({"pre-stop", PreStop(), ""});
        steps.push_back({"stop", Stop(), ""});
    }
    Destroy();
    steps.push_back({"destroy", 0, ""});
    const std::string problems = CheckReleases();
    steps.push_back({"release check", problems.empty() ? 0 : 1, problems});
    return steps;
}

_CrttiComponent& AddonSession::RequireComponent() const {
    _CrttiComponent* component = Component();
    if (!component) {
        throw std::logic_error("no component is registered");
    }
    return *component;
}

}  // namespace Host
