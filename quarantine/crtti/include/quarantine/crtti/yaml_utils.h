#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/non_copyable.h"

namespace YamlUtils {

// Read access to one parsed YAML document, one key of one section at a time.
// Every failure (a missing key of a required reader, a wrong type, a value out of range)
// is thrown as std::logic_error whose text names the section and the key and ends with
// the YAML library's own message.
class YamlHolder : public Common::NonCopyable {
public:
    virtual ~YamlHolder() = default;

    // True only for a key present with an explicit null value.
    virtual bool IsNull(const std::string& section, const std::string& key) = 0;
    // The text of a scalar; anything else, a missing key included, fails.
    virtual std::string GetString(const std::string& section, const std::string& key) = 0;
    // As GetString, but empty when the section or the key is missing or the value is null.
    virtual std::string GetStringOptional(const std::string& section, const std::string& key) = 0;
    // A sequence of unsigned 32-bit integers; empty when the section or the key is missing.
    virtual std::vector<uint32_t> GetUint32ArrayOptional(const std::string& section,
                                                         const std::string& key) = 0;
    virtual bool GetBoolean(const std::string& section, const std::string& key) = 0;
    virtual uint64_t GetUint64(const std::string& section, const std::string& key) = 0;
    virtual uint32_t GetUint32(const std::string& section, const std::string& key) = 0;
};

// Parses YAML text; a syntax error is thrown as the library's exception (a std::exception),
// and so are an alias, nesting deeper than 32 levels (a YAML::ParserException) and a key
// written twice in one mapping (a std::runtime_error naming the key).
std::unique_ptr<YamlHolder> LoadYaml(const std::string& text);

}  // namespace YamlUtils
