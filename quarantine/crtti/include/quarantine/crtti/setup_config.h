#pragma once

#include <functional>
#include <string>

#include "quarantine/backend/quarantine_dbus_setup_config.h"

namespace Quarantine {

// The host's flags of section "quarantine".
struct SetupHostFlags {
    bool active = false;
    bool forceThreatNameValidation = false;
    bool autorun = false;
};

// Expands the host's path templates ("{rootdir}" and the like) in a path; throws
// Common::Error "Can't resolve file path: ..." when a template is left.
using PathTemplateResolve = std::function<std::string(const std::string& pathTemplate)>;

// Builds the setup from the decoded text of the setup file at configFilePath (absolute; used
// in messages and kept as the setup's own file): resolves "{rootdir}" (and "{topdir}" when autorun is on),
// reads every key, then resolves the paths and makes them absolute. Parser and key errors are thrown as
// Common::Error "Can't parse yaml file '<path>': <reason>"; resolution errors pass through.
// An uploads cache that is the data directory is refused, since the start-up cleanup of
// the uploads cache would delete the archives; so are an empty required path, a retry
// interval over MAX_DELETE_RETRY_INTERVAL_MS and a key or section written twice.
SetupConfig ReadSetupConfig(const std::string& yamlText, const std::string& configFilePath,
                            const SetupHostFlags& flags, const PathTemplateResolve& resolve);

}  // namespace Quarantine
