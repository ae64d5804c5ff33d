/*
 * Makes the driver-manager interface available to components. Offer passes the configured blocked
 * paths on and registers a factory; each matching request then creates an instance whose function
 * pointers lead to the static functions here. The instances share one initializer table, while the
 * logger is attached for each instance's lifetime.
 */
#include <sstream>
#include <utility>

#include "dmcore_state.h"
#include "host/dmcore.h"
#include "host/logger.h"

namespace Host::DmCore {
namespace {

_QRTInitializer* SharedInitializer() {
    // Filled on first use; the language makes concurrent first calls wait until the table is
    // complete.
    static _QRTInitializer initializer = [] {
        _QRTInitializer filled;
        FillInitializer(filled);
        return filled;
    }();
    return &initializer;
}

class DmCoreInstance : public RecordInstance<_CrttiDmcoreInterface> {
public:
    explicit DmCoreInstance(Logger* logger) : RecordInstance(DMCORE_INTERFACE, 2), logger_(logger) {
        Typed().get_initializer = &GetInitializer;
        Typed().query_feature = &QueryFeature;
        if (logger_ != nullptr) {
            AddLogger(logger_);
        }
    }
    ~DmCoreInstance() override {
        if (logger_ != nullptr) {
            RemoveLogger(logger_);
        }
    }
    // A copy would remove the logger a second time in its destructor, so copying is ruled out.
    DmCoreInstance(const DmCoreInstance&) = delete;
    DmCoreInstance& operator=(const DmCoreInstance&) = delete;

private:
    static int32_t GetInitializer(_CrttiDmcoreInterface* self, _QRTInitializer** initializer) {
        if (self == nullptr || initializer == nullptr) {
            return DMCORE_E_INVALID_ARGUMENT;
        }
        *initializer = SharedInitializer();
        return DMCORE_OK;
    }

    static int32_t QueryFeature(_CrttiDmcoreInterface*, int32_t feature) {
        return HasFeature(feature) ? 1 : 0;
    }

    Logger* const logger_;
};

std::vector<std::string> SplitPathList(const std::string& list) {
    std::vector<std::string> paths;
    std::istringstream in(list);
    std::string path;
    while (std::getline(in, path, ':')) {
        // Empty parts are dropped: "/a::/b:" gives "/a" and "/b".
        if (!path.empty()) {
            paths.push_back(path);
        }
    }
    return paths;
}

}  // namespace

std::unique_ptr<InterfaceInstance> NewInterface(Logger* logger) {
    return std::make_unique<DmCoreInstance>(logger);
}

void Offer(Framework& framework) {
    const auto blocked = framework.Configuration().Get(kSettingsSection, kBlockedPathsKey);
    SetBlockedPaths(blocked ? SplitPathList(*blocked) : std::vector<std::string>{});
    Logger* logger = &framework.Log();
    // The factory keeps a bare pointer to the logger, which must therefore outlive the offer and
    // the instances made from it.
    framework.Info().Offer(DMCORE_INTERFACE, DMCORE_VERSION, [logger] { return NewInterface(logger); });
}

}  // namespace Host::DmCore
