// Reads the input as the setup file's decoded text. Every failure must be a Common::Error.

#include <cstdint>
#include <string>

#include "common/error.h"
#include "quarantine/crtti/path_templates_resolver.h"
#include "quarantine/crtti/setup_config.h"

// Only Common::Error is swallowed; another exception type leaves the function and is reported by
// the fuzzer as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and kept for later inputs, since the templates do not depend on the data.
    static const Quarantine::PathTemplatesResolver resolver = [] {
        Quarantine::PathTemplatesResolver templates;
        templates.Add("rootdir", "/nonexistent/setup-fuzz/root");
        templates.Add("topdir", "/nonexistent/setup-fuzz/top");
        return templates;
    }();
    // Built with an explicit size, because the input has no terminator and may contain zero bytes.
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Quarantine::ReadSetupConfig(text, "/nonexistent/setup-fuzz/quarantine.yaml", {true, false, true},
                                    [](const std::string& path) { return resolver.Resolve(path); });
    } catch (const Common::Error&) {
    }
    return 0;
}
