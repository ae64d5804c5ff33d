#include "cli/archive_record.h"

#include <cstdint>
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

}  // namespace

std::optional<ArchiveInfo> FindArchiveRecord(Quarantine::DataBusInterface& backend,
                                             const std::string& archiveID, const std::string& dataPath) {
    std::optional<ArchiveInfo> record;
    backend.ReportArchiveInfo(archiveID, [&record](const ArchiveInfo& info) { record = info; });
    if (record) {
        FillFileSize(*record, dataPath);
    }
    return record;
}

void FillFileSize(ArchiveInfo& info, const std::string& dataPath) {
    try {
        info.filesize =
            Quarantine::Core::ReadArchiveInfo(Common::OsPathJoin(dataPath, info.archive + ".zip")).filesize;
    } catch (const Common::Error&) {
        // The record stands without its size.
    }
}

std::string ArchiveRecordText(const ArchiveInfo& info) {
    std::ostringstream text;
    for (const Field& field : Fields()) {
        text << "  " << field.name << std::string(12 - std::string(field.name).size(), ' ');
        if (field.text) {
            text << info.*field.text;
        } else {
            text << info.*field.number;
        }
        text << "\n";
    }
    return text.str();
}

Json::Value ArchiveRecordJson(const ArchiveInfo& info) {
    Json::Value object(Json::objectValue);
    for (const Field& field : Fields()) {
        object[field.name] = field.text ? Json::Value(info.*field.text)
                                        : Json::Value(static_cast<Json::UInt64>(info.*field.number));
    }
    return object;
}

}  // namespace QuarantineCtl
