/*
 * Registers the component with the host. It checks the host's services, reads the settings, builds
 * the component and then registers its record, its interfaces and the model status callback, in
 * that order. Once the component's record is accepted the host owns the object, so later failures
 * only return the code. The result is 0 on success, 1 for a failure found here, or the host's own
 * code, and exceptions are turned into 1.
 */
#include <memory>

#include "common/error.h"
#include "common/os_path.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"
#include "verbose_log_file.h"

namespace Quarantine {
namespace {

constexpr char HOST_KEY_SECTION[] = "quarantine";
constexpr char VERBOSE_LOG_TEMPLATE[] = "{logdir}/quarantine-log.txt";

// The value starts at 0, so a key for which the host writes nothing reads as 0, which the "> 0"
// tests of the callers take as off.
int32_t ReadHostKey(_CrttiConfig& config, const char* key) {
    int32_t value = 0;
    config.get_integer(&config, HOST_KEY_SECTION, key, &value);
    return value;
}

std::unique_ptr<Common::WriteStream> OpenVerboseLog(const PathTemplatesResolver& templates) {
    const std::string path = Common::AbsPathOptional(templates.Resolve(VERBOSE_LOG_TEMPLATE), std::string());
    return OpenVerboseLogFile(path);
}

// The function pointers are checked along with the records, because registration calls through
// them without looking again.
bool HostServicesUsable(const _CrttiComponentRegistry* registry, const _CrttiConfig* config,
                        const _CrttiLogger* logger) {
    return registry && registry->register_component && registry->register_model_status_callback && config &&
           config->get_integer && config->enumerate_path_templates && logger && logger->log;
}

}  // namespace

int32_t RegisterComponent(_CrttiComponentRegistry* registry, _CrttiConfig* config, _CrttiLogger* logger) {
    try {
        if (!HostServicesUsable(registry, config, logger)) {
            LogToHost(logger, CRTTI_LOG_ERROR,
                      "Can't register component: the host gave no registry, configuration or logger");
            return 1;
        }
        bool active = ReadHostKey(*config, "active") > 0;
        bool autorun = false;
        bool forceThreatNameValidation = false;
        // An inactive component is still registered, with both options off.
        if (active) {
            autorun = ReadHostKey(*config, "autorun") > 0;
            forceThreatNameValidation = ReadHostKey(*config, "force-threat-name-validation") > 0;
        }
        PathTemplatesResolver templates = PathTemplatesResolver::FromHostConfig(*config);
        std::unique_ptr<Common::WriteStream> verboseLog;
        // Read whether or not the component is active. A log that was asked for but cannot be
        // opened ends the registration before the host has seen any record.
        if (ReadHostKey(*config, "debug") > 0) {
            try {
                verboseLog = OpenVerboseLog(templates);
            } catch (const Common::Error& error) {
                LogToHost(logger, CRTTI_LOG_ERROR,
                          "Can't configure verbose logging: " + error.ToCompactString());
                return 1;
            }
        }
        auto component = std::make_unique<QuarantineComponent>(
            std::move(templates), logger, active, forceThreatNameValidation, autorun, std::move(verboseLog));
        _CrttiComponent* record = component->ComponentRecord();
        int32_t result = registry->register_component(registry, record, nullptr);
        // The unique_ptr still owns the component here, so a refusal frees it on return.
        if (result != 0) {
            return result;
        }
        // Registered: from here on the host owns the component and frees it through destroy.
        QuarantineComponent* registered = component.release();
        for (_CrttiInterface* iface : registered->InterfaceRecords()) {
            result = registry->register_component(registry, record, iface);
            // Nothing is freed or withdrawn here: the host already holds the component and its
            // earlier interfaces.
            if (result != 0) {
                return result;
            }
        }
        return registry->register_model_status_callback(
            registry, &QuarantineComponent::OnModelStatusChangedFunc, record);
    } catch (...) {
        LogToHost(logger, CRTTI_LOG_ERROR, "Can't register component: " + DescribeCurrentException());
        return 1;
    }
}

}  // namespace Quarantine
