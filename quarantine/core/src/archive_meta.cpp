#include "quarantine/core/archive_meta.h"

#include <json/json.h>

#include "common/error.h"
#include "common/str_conv.h"
#include "json-utils/json_utils.h"
#include "pkzip/zip_read.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::Core {
namespace {

const char kReplacementCharacter[] = "\xEF\xBF\xBD";

// The metadata is JSON, whose writer would silently replace malformed bytes: a name that
// cannot be carried unchanged is refused rather than recorded under another name.
void RequireUtf8(const char* key, const std::string& text) {
    if (!IsValidUtf8(text)) {
        throw SetStatusCode(StatusCode::ErrorBadPath,
                            COMMON_LOGIC_ERROR(std::string("Can't record archive meta member '") + key +
                                               "': the text is not valid UTF-8"));
    }
}

// jsoncpp's writers replace malformed UTF-8 and encoded surrogates, the styled writer cuts
// member names at U+0000 and the reader stops at 1,000 levels: whether `text` reads back as
// `value` (the member `member` of it, when not empty).
bool ReadsBackAs(const std::string& text, const Json::Value& value, const char* member) {
    Json::Value read;
    try {
        if (!Json::Reader().parse(text, read, false)) {
            return false;
        }
    } catch (const Json::Exception&) {
        return false;
    }
    if (*member == '\0') {
        return read == value;
    }
    return read.isObject() && read[member] == value;
}

}  // namespace

bool IsValidUtf8(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t length = 0;
        uint32_t codePoint = 0;
        Common::NextRune(text.data() + at, text.size() - at, length, codePoint);
        // The decoder reports malformed input as U+FFFD; a real U+FFFD is its 3-byte form.
        if (codePoint == 0xFFFD && text.compare(at, 3, kReplacementCharacter) != 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string SerializeArchiveMeta(const ArchiveInfo& info) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"archive", &info.archive},   {"file", &info.file},
        {"location", &info.location}, {"threat", &info.threat},
        {"md5", &info.md5},           {"sha1", &info.sha1},
        {"sha256", &info.sha256},     {"initiator", &info.initiator},
        {"policy", &info.policy},
    };
    Json::Value root(Json::objectValue);
    for (const auto& [key, text] : texts) {
        RequireUtf8(key, *text);
        root[key] = *text;
    }
    root["filesize"] = Json::UInt64(info.filesize);
    root["timestamp"] = Json::UInt64(info.timestamp);
    root["retention"] = Json::UInt64(info.retention);
    root["cleanset"] = Json::UInt64(info.cleanset);
    root["attributes"] = Json::UInt64(info.attributes);
    if (info.entitlements.empty()) {
        root["entitlements"] = Json::Value(Json::nullValue);
    } else {
        RequireUtf8("entitlements", info.entitlements);
        root["entitlements"] =
            JsonUtils::JsonParser("archive meta entitlements", info.entitlements).GetRoot();
    }
    Json::StyledWriter writer;
    std::string text = writer.write(root);
    if (!ReadsBackAs(text, root["entitlements"], "entitlements")) {
        throw COMMON_LOGIC_ERROR(
            "Can't record archive meta member 'entitlements': it would not read back unchanged");
    }
    return text;
}

ArchiveInfo DeserializeArchiveMeta(const std::string& text, PkZip::ZipReader& zip) {
    const JsonUtils::JsonParser parser("archive meta", text);
    ArchiveInfo info;
    info.archive = parser.AsString("archive");
    info.file = parser.AsString("file");
    info.location = parser.AsString("location");
    info.threat = parser.AsString("threat");
    if (parser.HasMember("filesize")) {
        info.filesize = parser.AsUint64("filesize");
    } else {
        // Archives written before the key existed: the size of the data entry.
        zip.EnumerateFiles([&info](const PkZip::ZipFileEntry& entry) {
            if (entry.name != ARCHIVE_ENTRY_DATA) {
                return false;
            }
            info.filesize = entry.uncompressed_size;
            return true;
        });
    }
    info.md5 = parser.AsString("md5");
    info.sha1 = parser.AsString("sha1");
    info.sha256 = parser.AsString("sha256");
    info.initiator = parser.AsString("initiator");
    info.policy = parser.AsString("policy");
    info.timestamp = parser.AsUint64("timestamp");
    info.retention = parser.AsUint64("retention");
    info.cleanset = parser.AsUint64("cleanset");
    info.attributes = parser.AsUint64("attributes");
    if (parser.HasMember("entitlements") && !parser.IsNull("entitlements")) {
        const Json::Value entitlements = parser.GetRoot()["entitlements"];
        info.entitlements = JsonUtils::ToCompactString(entitlements);
        if (!ReadsBackAs(info.entitlements, entitlements, "")) {
            throw COMMON_LOGIC_ERROR(
                "Bad format of archive meta, member 'entitlements' would not read back unchanged");
        }
    }
    return info;
}

}  // namespace Quarantine::Core
