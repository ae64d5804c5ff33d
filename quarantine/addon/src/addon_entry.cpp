#include <curl/curl.h>

#include <string>

#include "abi/crtti.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"

// The add-on's one exported function. libcurl is initialized once for the whole process and
// never de-initialized: other code of the process may be using it when the add-on goes.
extern "C" __attribute__((visibility("default"))) int32_t CrttiLoadAddon(_CrttiComponentRegistry* registry,
                                                                         _CrttiConfig* config,
                                                                         _CrttiLogger* logger) {
    static const CURLcode curlInitialized = curl_global_init(CURL_GLOBAL_ALL);
    if (curlInitialized != CURLE_OK) {
        try {
            Quarantine::LogToHost(
                logger, CRTTI_LOG_ERROR,
                std::string("Can't initialize libcurl: ") + curl_easy_strerror(curlInitialized));
        } catch (...) {
            // Only the message could not be made.
        }
        return 1;
    }
    return Quarantine::RegisterComponent(registry, config, logger);
}
