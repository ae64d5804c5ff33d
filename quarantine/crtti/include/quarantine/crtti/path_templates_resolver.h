#pragma once

#include <map>
#include <string>

#include "abi/crtti.h"

namespace Quarantine {

// The host's path templates: key "{" + name + "}" to value, ordered by the bytes of the key.
class PathTemplatesResolver {
public:
    // Every template the host enumerates; a repeated name overwrites, a null name or value
    // is skipped.
    static PathTemplatesResolver FromHostConfig(_CrttiConfig& config);

    void Add(const std::string& name, const std::string& value);
    const std::map<std::string, std::string>& Templates() const { return templates_; }

    // Replaces each key, in key order, everywhere in the text (a value inserted is not
    // scanned again for the same key). Throws the logic error "Can't resolve file path: "
    // + the template when a '{' or '}' is left.
    std::string Resolve(const std::string& pathTemplate) const;

private:
    std::map<std::string, std::string> templates_;
};

}  // namespace Quarantine
