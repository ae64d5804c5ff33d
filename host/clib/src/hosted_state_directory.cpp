#include "hosted_state_directory.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/os_path.h"
#include "host/quarantine_host.h"
#include "host/quarantine_tables.h"

namespace CHost {
namespace {

constexpr char ADDON_VARIABLE[] = "QUARANTINE_ADDON";
constexpr char ADDON_FILE_NAME[] = "libquarantine.so";

// Runs one step of the start: what it reports as a std::runtime_error comes out as a failure
// with `code`; anything else (out of memory first of all) keeps its kind.
template <typename Step>
auto AtStep(int32_t code, const char* step, Step&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const HostFailure&) {
        throw;
    } catch (const QuarantineCtl::StateDirectoryBusy& busy) {
        throw HostFailure(QUARANTINE_HOST_ERROR_BUSY, busy.what());
    } catch (const std::runtime_error& error) {
        throw HostFailure(code, std::string(step) + ": " + error.what());
    }
}

// For the note of the lock, so that quarantinectl can say who holds the directory.
std::string DescribeThisProcess() { return std::string("a C host (") + program_invocation_short_name + ")"; }

}  // namespace

HostedStateDirectory::HostedStateDirectory(const std::string& stateDirectory, const std::string& addonPath)
    : home_(AtStep(
          QUARANTINE_HOST_ERROR_STATE_DIRECTORY, "state directory",
          [&] { return QuarantineCtl::PrepareStateHome(QuarantineCtl::ChooseStateHome(stateDirectory)); })),
      lock_(AtStep(QUARANTINE_HOST_ERROR_STATE_DIRECTORY, "lock the state directory",
                   [&] {
                       return QuarantineCtl::StateDirectoryLock(home_, DescribeThisProcess(), false,
                                                                [](const std::string&) {});
                   })),
      log_(AtStep(QUARANTINE_HOST_ERROR_STATE_DIRECTORY, "state directory",
                  [&] {
                      // Its checks of the database and archive directories before the add-on uses them.
                      QuarantineCtl::ReadStateSetup(home_);
                      return QuarantineCtl::OpenHostLog(home_);
                  })),
      host_(AtStep(QUARANTINE_HOST_ERROR_ADDON, "load the add-on", [&] {
          return QuarantineCtl::AddonHost(QuarantineCtl::HostConfigFor(home_),
                                          addonPath.empty() ? DefaultAddonPath() : addonPath, log_.get());
      })) {
    AtStep(QUARANTINE_HOST_ERROR_ADDON, "start the add-on", [&] { host_.Start(); });
}

_CrttiInterface* HostedStateDirectory::RequestTable(const char* identifier, uint32_t version,
                                                    uint32_t operations) {
    try {
        return Host::RequestTable(host_.Framework().Registry(), identifier, version, operations);
    } catch (const std::runtime_error& error) {
        throw HostFailure(QUARANTINE_HOST_ERROR_NO_INTERFACE, error.what());
    }
}

std::string DefaultAddonPath() {
    const char* named = std::getenv(ADDON_VARIABLE);
    if (named && *named) {
        return named;
    }
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&DefaultAddonPath), &self) == 0 || !self.dli_fname) {
        throw HostFailure(QUARANTINE_HOST_ERROR_ADDON,
                          std::string("can't find the add-on: name it with $") + ADDON_VARIABLE);
    }
    // Installed, the add-on is in its private directory below ours; in the build tree, beside us.
    const std::string directory = Common::GetDirectoryName(self.dli_fname);
    const std::string installed = Common::OsPathJoin(Common::OsPathJoin(directory, "quarantine"), ADDON_FILE_NAME);
    return ::access(installed.c_str(), F_OK) == 0 ? installed : Common::OsPathJoin(directory, ADDON_FILE_NAME);
}

}  // namespace CHost
