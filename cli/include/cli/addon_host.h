#pragma once

#include <cstdio>
#include <string>

#include "host/addon_session.h"
#include "host/config.h"
#include "host/framework.h"
#include "host/quarantine_tables.h"

namespace QuarantineCtl {

// The reference host, with the driver manager, running the add-on file loaded with dlopen;
// everything the tool does goes through the add-on's interface tables.
class AddonHost {
public:
    // Log lines go to `logOut` (not owned; null for none). Throws std::runtime_error when the
    // file cannot be loaded.
    AddonHost(Host::Config config, const std::string& addonPath, std::FILE* logOut);
    // Stops a component that was started and destroys it.
    ~AddonHost();
    AddonHost(const AddonHost&) = delete;
    AddonHost& operator=(const AddonHost&) = delete;

    Host::Framework& Framework() { return framework_; }
    Host::AddonSession& Session() { return session_; }

    // Load, request interfaces, initialize, model status 1. Throws std::runtime_error naming the
    // step that failed and the errors the add-on logged meanwhile.
    void Start();
    // The tables of the started add-on.
    const Host::QuarantineTables& Tables() const { return tables_; }
    // Pre-stop only: tasks end, new requests are refused, the tables stay; again does nothing.
    void PreStop();
    // Pre-stop (unless done), stop and destroy; again does nothing.
    void Stop();

private:
    void RunStep(const char* step, int32_t (Host::AddonSession::*call)());

    Host::Framework framework_;
    Host::AddonSession session_;
    Host::QuarantineTables tables_{};
    bool preStopped_ = false;
};

// The add-on file: $QUARANTINE_ADDON when set, else libquarantine.so in the add-on directory of
// an installation beside the running program (lib/quarantine/ below the prefix, or
// lib/<triplet>/quarantine/ below /usr), else "../lib/libquarantine.so" beside it (the build tree).
std::string DefaultAddonPath();

}  // namespace QuarantineCtl
