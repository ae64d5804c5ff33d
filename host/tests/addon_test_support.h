#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "host/addon_session.h"
#include "host/component_info.h"
#include "host/framework.h"
#include "testsupport/addon_setup.h"

namespace HostTest {

inline constexpr const char* SETUP_TEXT = TestSupport::ADDON_SETUP_TEXT;

// A driver-manager interface whose initializer is a placeholder: enough for a component to
// obtain "dmcore" while the real driver manager is not plugged in.
class DmcoreStub : public Host::RecordInstance<_CrttiDmcoreInterface> {
public:
    explicit DmcoreStub(bool initializerAvailable = true)
        : RecordInstance(DMCORE_INTERFACE, 2), initializerAvailable_(initializerAvailable) {
        Typed().get_initializer = &GetInitializer;
        Typed().query_feature = [](_CrttiDmcoreInterface*, int32_t) -> int32_t { return 0; };
    }

    static void OfferTo(Host::ComponentInfo& info, bool initializerAvailable = true) {
        info.Offer(DMCORE_INTERFACE, DMCORE_VERSION,
                   [initializerAvailable] { return std::make_unique<DmcoreStub>(initializerAvailable); });
    }

private:
    static int32_t GetInitializer(_CrttiDmcoreInterface* self, _QRTInitializer** initializer) {
        DmcoreStub* stub = From<DmcoreStub>(self);
        if (!stub->initializerAvailable_) {
            return 1;
        }
        *initializer = reinterpret_cast<_QRTInitializer*>(&stub->placeholder_);
        return 0;
    }

    bool initializerAvailable_;
    char placeholder_ = 0;
};

// Loads the built add-on into a fresh framework whose log is kept, not printed.
class AddonTest : public ::testing::Test {
protected:
    // A new framework and a session on it that has loaded the add-on file (the session of a
    // previous framework goes first).
    Host::Framework& NewSession(Host::Config config = Host::Config()) {
        session_.reset();
        framework_ = std::make_unique<Host::Framework>(std::move(config), nullptr);
        session_ = std::make_unique<Host::AddonSession>(*framework_, QT_ADDON_PATH);
        return *framework_;
    }

    int32_t Load(Host::Config config = Host::Config()) {
        NewSession(std::move(config));
        return session_->Load();
    }

    bool Logged(int32_t level, const std::string& text) const {
        for (const Host::Logger::Line& line : framework_->Log().Lines()) {
            if (line.level == level && line.tag == "quarantine" && line.text == text) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<Host::Framework> framework_;
    std::unique_ptr<Host::AddonSession> session_;
};

}  // namespace HostTest
