#include "cli/archive_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

using Quarantine::Core::ArchiveInfo;

// The fields in the order they are shown; numbers stay numbers in JSON.
struct Field {
    const char* name;
    std::string ArchiveInfo::*text;
    uint64_t ArchiveInfo::*number;
};

const std::vector<Field>& Fields() {
    static const std::vector<Field> fields = {
        {"archive", &ArchiveInfo::archive, nullptr},
        {"location", &ArchiveInfo::location, nullptr},
        {"file", &ArchiveInfo::file, nullptr},
        {"filesize", nullptr, &ArchiveInfo::filesize},
        {"threat", &ArchiveInfo::threat, nullptr},
        {"initiator", &ArchiveInfo::initiator, nullptr},
        {"md5", &ArchiveInfo::md5, nullptr},
        {"sha1", &ArchiveInfo::sha1, nullptr},
        {"sha256", &ArchiveInfo::sha256, nullptr},
        {"policy", &ArchiveInfo::policy, nullptr},
        {"timestamp", nullptr, &ArchiveInfo::timestamp},
        {"retention", nullptr, &ArchiveInfo::retention},
        {"cleanset", nullptr, &ArchiveInfo::cleanset},
        {"attributes", nullptr, &ArchiveInfo::attributes},
    };
    return fields;
}

// Control characters and the backslash escaped; everything else as it is.
std::string EscapedText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<ArchiveRecord> FindArchiveRecord(Quarantine::DataBusInterface& backend,
                                               const std::string& archiveID, const std::string& dataPath) {
    std::optional<ArchiveInfo> registered;
    backend.ReportArchiveInfo(archiveID, [&registered](const ArchiveInfo& info) { registered = info; });
    if (!registered) {
        return std::nullopt;
    }
    return CheckArchiveRecord(*registered, dataPath);
}

ArchiveRecord CheckArchiveRecord(const ArchiveInfo& info, const std::string& dataPath) {
    ArchiveRecord record{info, std::string()};
    const std::string path = Common::OsPathJoin(dataPath, info.archive + ".zip");
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        record.problem = ARCHIVE_FILE_MISSING;
        return record;
    }
    try {
        record.info.filesize = Quarantine::Core::ReadArchiveInfo(path).filesize;
    } catch (const Common::Error&) {
        record.problem = ARCHIVE_FILE_UNREADABLE;
    }
    return record;
}

std::string ArchiveRecordText(const ArchiveRecord& record) {
    std::ostringstream text;
    const auto line = [&text](const std::string& name, const std::string& value) {
        text << "  " << name << std::string(12 - name.size(), ' ') << value << "\n";
    };
    for (const Field& field : Fields()) {
        line(field.name,
             field.text ? EscapedText(record.info.*field.text) : std::to_string(record.info.*field.number));
    }
    if (!record.problem.empty()) {
        line("problem", record.problem);
    }
    return text.str();
}

Json::Value ArchiveRecordJson(const ArchiveRecord& record) {
    Json::Value object(Json::objectValue);
    for (const Field& field : Fields()) {
        object[field.name] = field.text ? Json::Value(record.info.*field.text)
                                        : Json::Value(static_cast<Json::UInt64>(record.info.*field.number));
    }
    if (!record.problem.empty()) {
        object["problem"] = record.problem;
    }
    return object;
}

}  // namespace QuarantineCtl
