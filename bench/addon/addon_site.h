#pragma once

// The built add-on loaded with dlopen into the reference host, with the real driver manager,
// on a state directory of its own, and reached through its interface tables only: what
// another host component pays.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "abi/quarantine.h"
#include "host/addon_session.h"
#include "host/dmcore.h"
#include "host/framework.h"
#include "testsupport/addon_setup.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace Bench {

inline constexpr int32_t MODEL_STATUS_READY = 1;

class AddonSite {
public:
    AddonSite() {
        TestSupport::WriteFile(root_ / "quarantine.yaml", TestSupport::ADDON_SETUP_TEXT);
        ::mkdir(Files().c_str(), 0700);
    }
    ~AddonSite() { Stop(); }
    AddonSite(const AddonSite&) = delete;
    AddonSite& operator=(const AddonSite&) = delete;

    // Loads and initializes the add-on and reports the host ready, which schedules the
    // retention deletions. Throws std::runtime_error when a step fails.
    void Start() {
        Host::Config config;
        config.SetInteger("quarantine", "active", 1);
        config.AddPathTemplate("moduledir", root_.Path());
        config.AddPathTemplate("rootdir", root_.Path());
        framework_ = std::make_unique<Host::Framework>(std::move(config), nullptr, false);
        Host::DmCore::Offer(*framework_);
        session_ = std::make_unique<Host::AddonSession>(*framework_, QT_ADDON_PATH);
        Require(session_->Load(), "load");
        Require(session_->RequestInterfaces(), "request interfaces");
        Require(session_->Initialize(), "initialize");
        Require(session_->ModelStatus(MODEL_STATUS_READY), "model status");
        tables_ = session_->Tables();
    }

    void Stop() {
        if (session_) {
            session_->PreStop();
            session_->Stop();
            session_.reset();
            framework_.reset();
        }
    }

    _QuarantineInterface& Q() { return *tables_.quarantine; }
    _QuarantineLowerInterface& Lower() { return *tables_.lower; }

    // Throws std::runtime_error with the issue's message when the policy is refused.
    void ApplyPolicy(uint32_t retention, uint32_t cleanset = 600) {
        const _QuarantinePolicy policy{"bench", retention, cleanset};
        _QuarantineIssue* issue = nullptr;
        Lower().apply_policy(&Lower(), &policy, &issue);
        if (issue) {
            const std::string message = issue->message(issue);
            issue->release(issue);
            throw std::runtime_error("apply policy: " + message);
        }
    }

    std::string Files() const { return root_ / "files"; }
    std::string DatabasePath() const { return root_ / "var/db/quarantine.db"; }

private:
    static void Require(int32_t result, const char* step) {
        if (result != 0) {
            throw std::runtime_error(std::string("the add-on failed to ") + step + ": " + std::to_string(result));
        }
    }

    TestSupport::TempDir root_;
    std::unique_ptr<Host::Framework> framework_;
    std::unique_ptr<Host::AddonSession> session_;
    Host::QuarantineTables tables_{};
};

}  // namespace Bench
