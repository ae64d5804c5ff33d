/*
 * Parses a JSON object once, in the public constructor, and then answers typed lookups from the
 * stored tree. Lookups that need a value go through Member, which separates a missing name from a
 * JSON null, then check the type before converting. Failures end in Fail, which adds the subject
 * to the text.
 */
#include "json-utils/json_utils.h"

#include <utility>

#include "common/error.h"

namespace JsonUtils {

std::string ToCompactString(const Json::Value& value) {
    Json::FastWriter writer;
    std::string text = writer.write(value);
    // The writer ends its text with a line feed. A JSON string ends with its quote, so blanks
    // inside a value are never stripped.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

JsonParser::JsonParser(const std::string& subject, const std::string& text) : subject_(subject) {
    Json::Reader reader;
    bool parsed = false;
    try {
        parsed = reader.parse(text, root_, false);
    } catch (const Json::Exception&) {
        // The reader throws rather than reports some failures: its nesting limit, for one.
    }
    if (!parsed) {
        Fail("invalid json");
    }
    if (!root_.isObject()) {
        Fail("json is not an object");
    }
}

JsonParser::JsonParser(std::string subject, std::string path, Json::Value root)
    : subject_(std::move(subject)), path_(std::move(path)), root_(std::move(root)) {}

Json::Value JsonParser::GetRoot() const { return root_; }

std::string JsonParser::ParserSubjectToCompactString() const { return ToCompactString(root_); }

bool JsonParser::HasMember(const std::string& name) const { return root_.isMember(name); }

std::string JsonParser::AsString(const std::string& name) const {
    const Json::Value& member = Member(name);
    if (!member.isString()) {
        Fail("member '" + path_ + name + "' is not a string");
    }
    return member.asString();
}

uint64_t JsonParser::AsUint64(const std::string& name) const {
    const Json::Value& member = Member(name);
    // The conversion test covers only the 32-bit range, so isUInt64 is what admits larger whole
    // numbers. Null, booleans and fractions in that range also pass: 1.5 gives 1.
    if (!member.isUInt64() && !member.isConvertibleTo(Json::uintValue)) {
        Fail("member '" + path_ + name + "' is not an unsigned number");
    }
    return member.asUInt64();
}

bool JsonParser::AsBool(const std::string& name) const {
    const Json::Value& member = Member(name);
    if (!member.isBool()) {
        Fail("member '" + path_ + name + "' is not a boolean value");
    }
    return member.asBool();
}

bool JsonParser::IsNull(const std::string& name) const { return Member(name).isNull(); }

JsonParser JsonParser::operator[](const std::string& name) const {
    const Json::Value& member = Member(name);
    if (!member.isObject()) {
        Fail("json member '" + path_ + name + "' is not an object");
    }
    // The path ends with a slash so that a name can follow directly: "inner" taken from the root
    // gives "/inner/". The member is copied, so the new parser does not depend on this one.
    return JsonParser(subject_, path_ + "/" + name + "/", member);
}

const Json::Value& JsonParser::Member(const std::string& name) const {
    // The result points into root_ and is valid only while this parser lives unchanged.
    const Json::Value* member = root_.find(name.data(), name.data() + name.size());
    if (!member) {
        Fail("no member '" + path_ + name + "'");
    }
    return *member;
}

void JsonParser::Fail(const std::string& what) const {
    throw Common::MakeLogicError("Bad format of " + subject_ + ", " + what, __FILE__, __LINE__);
}

}  // namespace JsonUtils
