/*
 * Converts upload requests to and from compact JSON. The stored form is what the task later parses
 * to do its work, while the audit form is a record of what was asked, so the two treat the same
 * fields differently.
 */
#include "generate_upload/generate_upload_request.h"

#include <json/json.h>

#include "common/string_utils.h"
#include "json-utils/json_utils.h"

namespace Quarantine {
namespace {

constexpr char ENTITLEMENTS_SUBJECT[] = "entitlements for upload request";
constexpr char STORED_REQUEST_SUBJECT[] = "generate upload task request";

}  // namespace

std::string SerializeStoredGenerateUploadRequest(const GenerateUploadRequest& request, uint64_t attributes) {
    Json::Value root(Json::objectValue);
    SetStoredFileName(root, request.file, attributes);
    // A threat given as " X " is stored as "X" by the next step, whereas the audit text keeps the
    // blanks.
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = Common::StripString(request.threat);
    root["initiator"] = request.initiator;
    // The explicit 64-bit type keeps the attribute bits above the lower 32.
    root["attributes"] = Json::UInt64(attributes);
    // No user is ever resolved on this platform.
    root["user"] = Json::Value(Json::nullValue);
    root["entitlements"] = EntitlementsValue(ENTITLEMENTS_SUBJECT, request.entitlements);
    return JsonUtils::ToCompactString(root);
}

std::string SerializeGenerateUploadAuditRequest(const std::string& taskID, const GenerateUploadRequest& request) {
    Json::Value root(Json::objectValue);
    root["task_id"] = taskID;
    root["file"] = AuditFileName(request.file);
    root["fileid"] = FileIdValue(request.fileid);
    root["threat"] = request.threat;
    root["initiator"] = request.initiator;
    root["entitlements"] = AuditEntitlementsValue(ENTITLEMENTS_SUBJECT, request.entitlements);
    return JsonUtils::ToCompactString(root);
}

TaskPerformRequest ParseStoredGenerateUploadRequest(const std::string& text) {
    // The subject names the text being parsed; the keys written by
    // SerializeStoredGenerateUploadRequest have to stay in step with what this reader expects.
    return ParseStoredSampleRequest(JsonUtils::JsonParser(STORED_REQUEST_SUBJECT, text));
}

}  // namespace Quarantine
