/*
 * Runs the add-on inside this process: it builds a host framework, loads the shared library
 * through a session on that framework, and takes it down again. Start goes through load, interface
 * request and initialization in that order, and a step that fails ends it with an exception
 * carrying the add-on's own error lines. Stop runs the pre-stop step first if it has not run yet,
 * and the destructor calls Stop. DefaultAddonPath picks the library file.
 */
#include "cli/addon_host.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/os_path.h"
#include "host/dmcore.h"

namespace QuarantineCtl {
namespace {

constexpr char ADDON_VARIABLE[] = "QUARANTINE_ADDON";
constexpr char ADDON_FILE_NAME[] = "libquarantine.so";

// Called within the initializer of session_, so the driver manager is on offer before the session
// is constructed.
Host::Framework& WithDriverManager(Host::Framework& framework) {
    Host::DmCore::Offer(framework);
    return framework;
}

}  // namespace

AddonHost::AddonHost(Host::Config config, const std::string& addonPath, std::FILE* logOut)
    : framework_(std::move(config), logOut), session_(WithDriverManager(framework_), addonPath) {}

AddonHost::~AddonHost() {
    try {
        Stop();
    } catch (...) {
        // The session destroys what is left.
    }
}

void AddonHost::Start() {
    RunStep("load", &Host::AddonSession::Load);
    tables_ = session_.Tables();
    RunStep("request interfaces", &Host::AddonSession::RequestInterfaces);
    RunStep("initialize", &Host::AddonSession::Initialize);
    session_.ModelStatus(1);
}

void AddonHost::PreStop() {
    if (session_.Component() && !preStopped_) {
        // Set before the call, so that a pre-stop that throws is not run a second time by Stop or
        // the destructor.
        preStopped_ = true;
        session_.PreStop();
    }
}

void AddonHost::Stop() {
    if (!session_.Component()) {
        return;
    }
    PreStop();
    // Dropped before the session stops, so that no table of a stopped add-on stays reachable here.
    tables_ = {};
    session_.Stop();
    session_.Destroy();
}

void AddonHost::RunStep(const char* step, int32_t (Host::AddonSession::*call)()) {
    // Marks the log's position, so that only errors logged during this step join the message, as
    // in "load failed (5): <error line>".
    const uint64_t before = framework_.Log().KeptCount();
    const int32_t result = (session_.*call)();
    if (result == 0) {
        return;
    }
    std::string message = std::string(step) + " failed (" + std::to_string(result) + ")";
    for (const Host::Logger::Line& line : framework_.Log().LinesSince(before)) {
        if (line.level >= CRTTI_LOG_ERROR) {
            message += ": " + line.text;
        }
    }
    throw std::runtime_error(message);
}

std::string DefaultAddonPath() {
    const char* named = std::getenv(ADDON_VARIABLE);
    if (named && *named) {
        return named;
    }
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        throw std::runtime_error("can't find the add-on: name it with $" + std::string(ADDON_VARIABLE));
    }
    // readlink writes no terminating zero; the returned length bounds the text.
    const std::string program(self.data(), static_cast<size_t>(length));
    const std::string programDirectory = Common::GetDirectoryName(program);
    // Installed, the add-on is in its private directory; in the build tree, in lib/.
    const std::string installed =
        Common::OsPathJoin(Common::OsPathJoin(programDirectory, QT_ADDON_FROM_BIN), ADDON_FILE_NAME);
    if (::access(installed.c_str(), F_OK) == 0) {
        return installed;
    }
    return Common::OsPathJoin(Common::GetDirectoryName(programDirectory),
                              std::string("lib/") + ADDON_FILE_NAME);
}

}  // namespace QuarantineCtl
