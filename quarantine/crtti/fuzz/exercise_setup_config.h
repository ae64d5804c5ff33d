#pragma once

// What the fuzz target does with one input, shared with the test that replays the inputs that
// once found faults: read the bytes as the setup file's decoded text. Any Common::Error is a
// fine answer; anything else (a crash, a hang, another exception) is not.

#include <string>

#include "common/error.h"
#include "quarantine/crtti/path_templates_resolver.h"
#include "quarantine/crtti/setup_config.h"

namespace SetupConfigFuzz {

// True when the text was read as a setup, false when it was refused.
inline bool ExerciseSetup(const std::string& text) {
    static const Quarantine::PathTemplatesResolver resolver = [] {
        Quarantine::PathTemplatesResolver templates;
        templates.Add("rootdir", "/nonexistent/setup-fuzz/root");
        templates.Add("topdir", "/nonexistent/setup-fuzz/top");
        return templates;
    }();
    try {
        Quarantine::ReadSetupConfig(text, "/nonexistent/setup-fuzz/quarantine.yaml", {true, false, true},
                                    [](const std::string& path) { return resolver.Resolve(path); });
        return true;
    } catch (const Common::Error&) {
        return false;
    }
}

}  // namespace SetupConfigFuzz
