/*
 * Collects the host's named path templates and replaces their placeholders in paths.
 * FromHostConfig passes AddTemplate to the host, which calls it with the names and values; Resolve
 * then works on the finished map.
 */
#include "quarantine/crtti/path_templates_resolver.h"

#include <exception>

#include "common/error.h"
#include "common/string_utils.h"

namespace Quarantine {

namespace {

// The callback runs inside the host: what it throws is carried out past the host's frames.
struct Enumeration {
    PathTemplatesResolver resolver;
    std::exception_ptr failure;
};

void AddTemplate(const char* name, const char* value, void* context) {
    auto* enumeration = static_cast<Enumeration*>(context);
    // After the first failure the remaining templates are skipped, so the exception rethrown later
    // is the first one.
    if (!name || !value || enumeration->failure) {
        return;
    }
    try {
        enumeration->resolver.Add(name, value);
    } catch (...) {
        enumeration->failure = std::current_exception();
    }
}

}  // namespace

PathTemplatesResolver PathTemplatesResolver::FromHostConfig(_CrttiConfig& config) {
    Enumeration enumeration;
    if (config.enumerate_path_templates) {
        config.enumerate_path_templates(&config, &AddTemplate, &enumeration);
    }
    if (enumeration.failure) {
        std::rethrow_exception(enumeration.failure);
    }
    // A member of a local isn't moved implicitly on return; without std::move the map would be
    // copied.
    return std::move(enumeration.resolver);
}

// The braces become part of the key, and a repeated name keeps the last value.
void PathTemplatesResolver::Add(const std::string& name, const std::string& value) {
    templates_["{" + name + "}"] = value;
}

std::string PathTemplatesResolver::Resolve(const std::string& pathTemplate) const {
    std::string path = pathTemplate;
    for (const auto& [key, value] : templates_) {
        path = Common::ReplaceAll(std::move(path), key, value);
    }
    // With DATA set to /var/q, "{DATA}/db" becomes "/var/q/db", while an unknown "{TMP}/a" keeps
    // its braces and throws. A literal brace in a path is refused as well.
    if (path.find_first_of("{}") != std::string::npos) {
        throw COMMON_LOGIC_ERROR("Can't resolve file path: " + pathTemplate);
    }
    return path;
}

}  // namespace Quarantine
