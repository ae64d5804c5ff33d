#pragma once

#include <cstdio>
#include <memory>

#include "host/addon_session.h"
#include "host/config.h"
#include "host/framework.h"
#include "quarantine/backend/data_bus_interface.h"

namespace QuarantineCtl {

// The reference host, with the driver manager, running the add-on linked into this program
// (its CrttiLoadAddon) instead of a loaded file: the add-on offers no interface tables yet, so
// the backend is reached through the component object itself. Lifecycle calls go through the
// component record as for a loaded add-on.
class EmbeddedHost {
public:
    // Log lines go to `logOut` (not owned; null for none) and are kept.
    EmbeddedHost(Host::Config config, std::FILE* logOut);
    // Stops a component that was started and destroys it.
    ~EmbeddedHost();
    EmbeddedHost(const EmbeddedHost&) = delete;
    EmbeddedHost& operator=(const EmbeddedHost&) = delete;

    Host::Framework& Framework() { return framework_; }
    Host::AddonSession& Session() { return session_; }

    // Load, request interfaces, initialize, model status 1. Throws std::runtime_error naming the
    // step that failed and the errors the add-on logged meanwhile.
    void Start();
    // The component's backend (its placeholder before Start and after Stop).
    Quarantine::DataBusInterface& Backend();
    // Pre-stop, stop and destroy; again does nothing.
    void Stop();

private:
    void RunStep(const char* step, int32_t (Host::AddonSession::*call)());

    Host::Framework framework_;
    Host::AddonSession session_;
};

}  // namespace QuarantineCtl
