#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "abi/crtti.h"
#include "cli/addon_host.h"
#include "cli/state_home.h"
#include "cli/state_lock.h"

namespace CHost {

// A failure with the code of quarantine_host.h that the C caller receives.
struct HostFailure : std::runtime_error {
    HostFailure(int32_t code, const std::string& message) : std::runtime_error(message), code(code) {}
    int32_t code;
};

// The add-on started on a state directory as quarantinectl runs it: the directory checked
// and locked, the host log its own, the reference host with the driver manager. Stopped and
// the directory given back at destruction, in that order.
class HostedStateDirectory {
public:
    // Empty `stateDirectory` or `addonPath`: the defaults of quarantine_host_open. Throws
    // HostFailure with the code of the step that failed.
    HostedStateDirectory(const std::string& stateDirectory, const std::string& addonPath);
    HostedStateDirectory(const HostedStateDirectory&) = delete;
    HostedStateDirectory& operator=(const HostedStateDirectory&) = delete;

    // Throws HostFailure (QUARANTINE_HOST_ERROR_NO_INTERFACE) when the add-on has no such table.
    _CrttiInterface* RequestTable(const char* identifier, uint32_t version, uint32_t operations);

private:
    std::string home_;
    QuarantineCtl::StateDirectoryLock lock_;
    QuarantineCtl::HostLogFile log_;
    QuarantineCtl::AddonHost host_;
};

// "libquarantine.so" in the directory of the library this code is linked into, unless
// $QUARANTINE_ADDON names the file.
std::string DefaultAddonPath();

}  // namespace CHost
