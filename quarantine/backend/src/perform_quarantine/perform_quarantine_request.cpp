#include "perform_quarantine/perform_quarantine_request.h"

#include <json/json.h>

#include "common/error.h"
#include "common/str_conv.h"
#include "common/string_utils.h"
#include "json-utils/json_utils.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

constexpr char ENTITLEMENTS_SUBJECT[] = "entitlements for quarantine request";
constexpr char STORED_REQUEST_SUBJECT[] = "qurantine task perform request";
constexpr char POSTED_IDENTITY[] = "posted";

Json::Value IdentityValue(const FileSystemIdentity& identity) {
    Json::Value value(Json::objectValue);
    value["device"] = Json::UInt64(identity.device);
    value["inode"] = Json::UInt64(identity.inode);
    return value;
}

FileSystemIdentity ParseIdentity(const JsonUtils::JsonParser& parser) {
    return FileSystemIdentity{parser.AsUint64("device"), parser.AsUint64("inode")};
}

}  // namespace

Json::Value FileIdValue(const Common::SizedBuffer& fileid) {
    if (fileid.empty()) {
        return Json::Value(Json::nullValue);
    }
    // Two bytes 0x0A 0xFF become "0aff". The empty case is handled above, so a stored string holds
    // at least one byte.
    std::string hex;
    Common::ToHexStringLower(hex, fileid.get(), fileid.size());
    return Json::Value(hex);
}

void SetStoredFileName(Json::Value& root, const std::string& file, uint64_t& attributes) {
    if (Core::IsValidUtf8(file)) {
        root["file"] = file;
    } else {
        root["file"] = Core::EscapeNameBytes(file);
        // The bit is added to those already present, so the caller must write `attributes` to the
        // JSON after this call.
        attributes |= Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME;
    }
}

Json::Value AuditFileName(const std::string& file) {
    return Core::IsValidUtf8(file) ? file : Core::EscapeNameBytes(file);
}

Json::Value EntitlementsValue(const char* subject, const std::string& entitlements) {
    if (entitlements.empty()) {
        return Json::Value(Json::nullValue);
    }
    // The result is nested as JSON and not as a quoted string, which is why
    // ParseStoredSampleRequest serializes it again.
    return JsonUtils::JsonParser(subject, entitlements).GetRoot();
}

Json::Value AuditEntitlementsValue(const char* subject, const std::string& entitlements) {
    try {
        return EntitlementsValue(subject, entitlements);
    } catch (const Common::Error& error) {
        return error.ToCompactString();
    }
}

std::string SerializeStoredPerformRequest(const PerformRequest& request, const PerformPolicyValues& policy,
                                          uint64_t attributes, const RequestFileIdentity& posted) {
    Json::Value root(Json::objectValue);
    SetStoredFileName(root, request.file, attributes);
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = Common::StripString(request.threat);
    root["initiator"] = request.initiator;
    root["policy"] = policy.name;
    root["retention"] = Json::UInt(policy.retention);
    root["cleanset"] = Json::UInt(policy.cleanset);
    root["attributes"] = Json::UInt64(attributes);
    // No user is ever resolved on this platform.
    root["user"] = Json::Value(Json::nullValue);
    root["entitlements"] = EntitlementsValue(ENTITLEMENTS_SUBJECT, request.entitlements);
    root["upload"] = request.upload;
    Json::Value identity(Json::objectValue);
    identity["directory"] = IdentityValue(posted.directory);
    identity["file"] = IdentityValue(posted.file);
    root[POSTED_IDENTITY] = identity;
    return JsonUtils::ToCompactString(root);
}

std::string SerializePerformAuditRequest(const std::string& taskID, const PerformRequest& request) {
    Json::Value root(Json::objectValue);
    root["task_id"] = taskID;
    root["file"] = AuditFileName(request.file);
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = request.threat;
    root["initiator"] = request.initiator;
    root["entitlements"] = AuditEntitlementsValue(ENTITLEMENTS_SUBJECT, request.entitlements);
    return JsonUtils::ToCompactString(root);
}

TaskPerformRequest ParseStoredPerformRequest(const std::string& text) {
    const JsonUtils::JsonParser parser(STORED_REQUEST_SUBJECT, text);
    TaskPerformRequest request = ParseStoredSampleRequest(parser);
    request.policy = parser.AsString("policy");
    request.retention = static_cast<uint32_t>(parser.AsUint64("retention"));
    request.cleanset = static_cast<uint32_t>(parser.AsUint64("cleanset"));
    request.upload = parser.AsBool("upload");
    if (parser.HasMember(POSTED_IDENTITY)) {
        const JsonUtils::JsonParser posted = parser[POSTED_IDENTITY];
        request.posted = RequestFileIdentity{ParseIdentity(posted["directory"]), ParseIdentity(posted["file"])};
    }
    return request;
}

TaskPerformRequest ParseStoredSampleRequest(const JsonUtils::JsonParser& parser) {
    TaskPerformRequest request;
    request.file = parser.AsString("file");
    request.threat = parser.AsString("threat");
    request.initiator = parser.AsString("initiator");
    request.attributes = parser.AsUint64("attributes");
    // Needs the attributes read just above. The bit stays set in the request after unescaping,
    // although `file` now holds the raw bytes.
    if ((request.attributes & Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME) != 0) {
        request.file = Core::UnescapeNameBytes(request.file);
    }
    // A null leaves the buffer empty, the reverse of FileIdValue.
    if (!parser.IsNull("fileid")) {
        request.fileid = Common::Unhexlify(parser.AsString("fileid"));
    }
    if (!parser.IsNull("user")) {
        const JsonUtils::JsonParser user = parser["user"];
        request.user =
            TaskPerformUser{user.AsString("sid"), user.AsString("name"), user.AsUint64("uac") != 0};
    }
    if (!parser.IsNull("entitlements")) {
        // Whitespace may differ from the text first posted. For null the string stays empty, which
        // EntitlementsValue turns back into null.
        request.entitlements = JsonUtils::ToCompactString(parser.GetRoot()["entitlements"]);
    }
    return request;
}

}  // namespace Quarantine
