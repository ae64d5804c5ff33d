#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

namespace JsonUtils {

// One-line JSON text of `value`, without a line end.
std::string ToCompactString(const Json::Value& value);

// Reads a text that must be a JSON object and its typed members. Every failure is thrown
// as a Common::Error logic error "Bad format of <subject>, ...", naming a member of a
// nested parser with the path it was reached through ("/outer/name").
class JsonParser {
public:
    JsonParser(const std::string& subject, const std::string& text);

    Json::Value GetRoot() const;
    std::string ParserSubjectToCompactString() const;

    bool HasMember(const std::string& name) const;
    std::string AsString(const std::string& name) const;
    uint64_t AsUint64(const std::string& name) const;
    bool AsBool(const std::string& name) const;
    bool IsNull(const std::string& name) const;
    // Parser of a member that is an object.
    JsonParser operator[](const std::string& name) const;

private:
    JsonParser(std::string subject, std::string path, Json::Value root);
    const Json::Value& Member(const std::string& name) const;
    [[noreturn]] void Fail(const std::string& what) const;

    std::string subject_;
    std::string path_;
    Json::Value root_;
};

}  // namespace JsonUtils
