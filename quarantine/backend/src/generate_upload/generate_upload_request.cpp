#include "generate_upload/generate_upload_request.h"

#include <json/json.h>

#include "common/error.h"
#include "common/string_utils.h"
#include "json-utils/json_utils.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

constexpr char ENTITLEMENTS_SUBJECT[] = "entitlements for upload request";
constexpr char STORED_REQUEST_SUBJECT[] = "generate upload task request";

Json::Value EntitlementsValue(const std::string& entitlements) {
    if (entitlements.empty()) {
        return Json::Value(Json::nullValue);
    }
    return JsonUtils::JsonParser(ENTITLEMENTS_SUBJECT, entitlements).GetRoot();
}

}  // namespace

std::string SerializeStoredGenerateUploadRequest(const GenerateUploadRequest& request, uint64_t attributes) {
    Json::Value root(Json::objectValue);
    // JSON carries only UTF-8: a path that is not is stored escaped, and flagged, so that the
    // task reads the very bytes that were posted.
    root["file"] = request.file;
    if (!Core::IsValidUtf8(request.file)) {
        root["file"] = Core::EscapeNameBytes(request.file);
        attributes |= Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME;
    }
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = Common::StripString(request.threat);
    root["initiator"] = request.initiator;
    root["attributes"] = Json::UInt64(attributes);
    // No user is ever resolved on this platform.
    root["user"] = Json::Value(Json::nullValue);
    root["entitlements"] = EntitlementsValue(request.entitlements);
    return JsonUtils::ToCompactString(root);
}

std::string SerializeGenerateUploadAuditRequest(const std::string& taskID, const GenerateUploadRequest& request) {
    Json::Value root(Json::objectValue);
    root["task_id"] = taskID;
    root["file"] = Core::IsValidUtf8(request.file) ? request.file : Core::EscapeNameBytes(request.file);
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = request.threat;
    root["initiator"] = request.initiator;
    try {
        root["entitlements"] = EntitlementsValue(request.entitlements);
    } catch (const Common::Error& error) {
        root["entitlements"] = error.ToCompactString();
    }
    return JsonUtils::ToCompactString(root);
}

TaskPerformRequest ParseStoredGenerateUploadRequest(const std::string& text) {
    return ParseStoredSampleRequest(JsonUtils::JsonParser(STORED_REQUEST_SUBJECT, text));
}

}  // namespace Quarantine
