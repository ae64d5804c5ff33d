#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/json.h>

#include "common/sized_buffer.h"
#include "file_access/validate_file_path.h"
#include "json-utils/json_utils.h"
#include "perform_quarantine/perform_quarantine.h"

namespace Quarantine {

// The user a request acts for (none on this platform).
struct TaskPerformUser {
    std::string sid;
    std::string name;
    bool uac = false;  // the limited token, not the primary one
};

// The stored request of a quarantine task as the task reads it back.
struct TaskPerformRequest {
    std::string file;
    Common::SizedBuffer fileid;
    std::string threat;
    std::string initiator;
    std::string policy;
    std::string entitlements;  // compact JSON text, empty when none
    bool upload = false;
    uint32_t retention = 0;
    uint32_t cleanset = 0;
    uint64_t attributes = 0;
    std::optional<TaskPerformUser> user;
    // The directory and file found at posting; none in a request stored by an older release.
    std::optional<RequestFileIdentity> posted;
};

// The applied policy a request is posted under.
struct PerformPolicyValues {
    std::string name;
    uint32_t retention = 0;
    uint32_t cleanset = 0;
};

// The stored form of a file identifier: lower-case hexadecimal, null when empty
// (Common::Unhexlify reads it back).
Json::Value FileIdValue(const Common::SizedBuffer& fileid);

// The file of a stored request about a sample: JSON carries only UTF-8, so a path that is not
// is stored escaped and flagged in `attributes`, and the task acts on the very bytes posted.
void SetStoredFileName(Json::Value& root, const std::string& file, uint64_t& attributes);
// The file of an audit record: escaped when not UTF-8.
Json::Value AuditFileName(const std::string& file);
// Entitlements as stored, parsed as `subject`: null when empty; throws the parser's error when
// they are not JSON.
Json::Value EntitlementsValue(const char* subject, const std::string& entitlements);
// The same for an audit record: entitlements that do not parse are the text of the error.
Json::Value AuditEntitlementsValue(const char* subject, const std::string& entitlements);

// The compact JSON text stored with a posted request (the threat name stripped), with the
// identity of the directory and the file validated at posting. Throws the parser's error when
// the entitlements are not a JSON object.
std::string SerializeStoredPerformRequest(const PerformRequest& request, const PerformPolicyValues& policy,
                                          uint64_t attributes, const RequestFileIdentity& posted);
// The request as the caller gave it, with the task ID; entitlements that do not parse are
// given as the text of the parser's error.
std::string SerializePerformAuditRequest(const std::string& taskID, const PerformRequest& request);
// Throws the parser's error for a text that is not a stored request.
TaskPerformRequest ParseStoredPerformRequest(const std::string& text);
// The members every stored request about a sample has: file, threat, initiator, attributes,
// fileid, user and entitlements.
TaskPerformRequest ParseStoredSampleRequest(const JsonUtils::JsonParser& parser);

}  // namespace Quarantine
