#pragma once

#include <cstdio>

#include "host/component_info.h"
#include "host/component_registry.h"
#include "host/config.h"
#include "host/logger.h"

namespace Host {

// The host services an add-on is loaded with. It offers "crtti/obscure", "si/procview" and
// "procview/controller" (over /proc); further interfaces, such as the driver manager, are
// plugged in with Info().Offer(...), and any can be taken away with Info().Withdraw(...).
class Framework {
public:
    // Log lines go to `logOut` (not owned; null for none) and, with `keepLog`, are kept for
    // Log().Lines().
    explicit Framework(Config config = Config(), std::FILE* logOut = stderr, bool keepLog = true);
    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    Config& Configuration() { return config_; }
    Logger& Log() { return logger_; }
    ComponentRegistry& Registry() { return registry_; }
    ComponentInfo& Info() { return info_; }

private:
    Config config_;
    Logger logger_;
    ComponentRegistry registry_;
    ComponentInfo info_;
};

}  // namespace Host
