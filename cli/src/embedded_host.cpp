/*
 * Runs the add-on inside this process, driving an AddonSession through its life. Start takes it
 * through load, interfaces and initialization, Backend then gives access to the component, and
 * Stop takes it down again; the destructor calls Stop too.
 */
#include "cli/embedded_host.h"

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/dmcore.h"
#include "quarantine/crtti/component.h"

// The add-on's entry, linked into this program.
extern "C" int32_t CrttiLoadAddon(_CrttiComponentRegistry* registry, _CrttiConfig* config,
                                  _CrttiLogger* logger);

namespace QuarantineCtl {
namespace {

// Returns its argument so that the offer can be made within the constructor's initializer list:
// after framework_ is built, but before session_ is constructed from it.
Host::Framework& WithDriverManager(Host::Framework& framework) {
    Host::DmCore::Offer(framework);
    return framework;
}

}  // namespace

EmbeddedHost::EmbeddedHost(Host::Config config, std::FILE* logOut)
    : framework_(std::move(config), logOut), session_(WithDriverManager(framework_), &CrttiLoadAddon) {}

EmbeddedHost::~EmbeddedHost() {
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        Stop();
    } catch (...) {
        // The session destroys what is left.
    }
}

// The steps depend on this order. The first that fails throws, leaving the later ones undone;
// ModelStatus is called only when all three succeeded.
void EmbeddedHost::Start() {
    RunStep("load", &Host::AddonSession::Load);
    RunStep("request interfaces", &Host::AddonSession::RequestInterfaces);
    RunStep("initialize", &Host::AddonSession::Initialize);
    session_.ModelStatus(1);
}

Quarantine::DataBusInterface& EmbeddedHost::Backend() {
    Quarantine::QuarantineComponent* component =
        Quarantine::QuarantineComponent::FromRecord(session_.Component());
    // Without a component, as before Start, there is no backend to return.
    if (!component) {
        throw std::logic_error("the add-on has no component");
    }
    return component->Backend();
}

void EmbeddedHost::Stop() {
    // Nothing to take down when there is no component, which lets the destructor call this even if
    // Start failed early or was never called.
    if (!session_.Component()) {
        return;
    }
    session_.PreStop();
    session_.Stop();
    session_.Destroy();
}

void EmbeddedHost::RunStep(const char* step, int32_t (Host::AddonSession::*call)()) {
    // Remembers how long the log was, so that only errors logged during this step go into the
    // message and not those of earlier ones.
    const size_t before = framework_.Log().Lines().size();
    const int32_t result = (session_.*call)();
    if (result == 0) {
        return;
    }
    std::string message = std::string(step) + " failed (" + std::to_string(result) + ")";
    const std::vector<Host::Logger::Line> lines = framework_.Log().Lines();
    // Each new line at error level or above is appended, giving for example "load failed (5):
    // first error: second error".
    for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].level >= CRTTI_LOG_ERROR) {
            message += ": " + lines[i].text;
        }
    }
    throw std::runtime_error(message);
}

}  // namespace QuarantineCtl
