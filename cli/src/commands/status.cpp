/*
 * Reports on one state directory: whether a service runs on it, what its archives amount to and
 * when the next of them falls due for deletion. Run takes the service's facts from
 * CurrentServiceRuntime and the totals from SummarizeArchives. It then builds a JSON object and a
 * list of text lines side by side and hands both to PrintResult, so a new fact has to be added to
 * both. Without a service the report is still made, from the setup file on disk, and the exit code
 * tells the two cases apart.
 */
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <yaml-cpp/yaml.h>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/service_runtime.h"
#include "cli/text_format.h"
#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

// As systemctl status: the service does not run.
constexpr int EXIT_SERVICE_NOT_RUNNING = 3;

// Uploads are on when the setup names a server.
bool UploadsOn(const std::string& setupText) {
    try {
        const YAML::Node root = YAML::Load(setupText);
        // Without an upload section this is a null node, which is not a scalar, so uploads are
        // off. A value of blanks alone counts as off too.
        const YAML::Node url = root["upload"] ? root["upload"]["upload-url"] : YAML::Node();
        return url && url.IsScalar() && url.as<std::string>().find_first_not_of(" \t\r\n") != std::string::npos;
    } catch (const YAML::Exception&) {
        // A text that does not parse, or that is a bare scalar with no keys to look up, counts as
        // off and does not end the status report.
        return false;
    }
}

// A file that cannot be opened gives an empty text. UploadsOn parses that to a null node and
// answers off, so no error comes from here.
std::string SetupFileText(const std::string& home) {
    std::ifstream file(Common::OsPathJoin(home, "quarantine.yaml"), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct ArchiveSummary {
    uint64_t count = 0;
    uint64_t bytes = 0;  // of the archive files; one that is not a regular file counts nothing
    std::optional<std::pair<int64_t, std::string>> nextDeletion;  // when, and which archive
};

ArchiveSummary SummarizeArchives(Session& session) {
    ArchiveSummary summary;
    for (const ArchiveRecord& record : ListArchiveRecords(session, nullptr)) {
        ++summary.count;
        struct stat status {};
        // lstat does not follow a symbolic link, so a link in the archive's place adds no bytes.
        // The archive stays in the count, as does one whose file is gone.
        if (::lstat(ArchivePath(session.setup.dataPath, record.archive).c_str(), &status) == 0 &&
            S_ISREG(status.st_mode)) {
            summary.bytes += static_cast<uint64_t>(status.st_size);
        }
        // A timestamp of 1700000000 with a retention of 86400 is due at 1700086400. Of several
        // archives due at the same time, the first one listed is kept.
        const int64_t due = record.timestamp + static_cast<int64_t>(record.retention);
        if (!summary.nextDeletion || due < summary.nextDeletion->first) {
            summary.nextDeletion = std::make_pair(due, record.archive);
        }
    }
    return summary;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

int Run(Session& session) {
    // Run here rather than in a service, the command found none on the state directory.
    const std::optional<ServiceRuntime> service = CurrentServiceRuntime();
    const ArchiveSummary archives = SummarizeArchives(session);
    // A running service reports the setup text it works with, since the file on disk may have
    // changed without being taken over yet.
    const bool uploads = UploadsOn(service ? service->setupText : SetupFileText(session.home));
    const bool autorun = service && service->autorun;

    Json::Value result(Json::objectValue);
    std::vector<std::pair<std::string, std::string>> lines;
    Json::Value running(Json::objectValue);
    running["running"] = service.has_value();
    if (service) {
        running["pid"] = static_cast<Json::Int64>(service->pid);
        running["since"] = static_cast<Json::Int64>(service->since);
        running["version"] = ToolVersion();
        lines.emplace_back("service", "running (pid " + std::to_string(service->pid) + ", since " +
                                          LocalIsoTime(service->since) + ", version " + ToolVersion() + ")");
    } else {
        lines.emplace_back("service", "not running");
    }
    result["service"] = running;
    result["state_directory"] = session.home;
    lines.emplace_back("state directory", EscapedText(session.home));
    result["archives"] = static_cast<Json::UInt64>(archives.count);
    result["archive_bytes"] = static_cast<Json::UInt64>(archives.bytes);
    lines.emplace_back("archives", std::to_string(archives.count) + " (" + HumanSize(archives.bytes) + ")");
    // Null is set first so that the key is present even when there is no archive to delete.
    result["next_deletion"] = Json::Value(Json::nullValue);
    if (archives.nextDeletion) {
        Json::Value next(Json::objectValue);
        next["at"] = static_cast<Json::Int64>(archives.nextDeletion->first);
        next["archive"] = archives.nextDeletion->second;
        result["next_deletion"] = next;
        lines.emplace_back("next deletion", LocalIsoTime(archives.nextDeletion->first) + " (archive " +
                                                archives.nextDeletion->second + ")");
    } else {
        lines.emplace_back("next deletion", "none");
    }
    result["last_maintenance"] = Json::Value(Json::nullValue);
    // The time is empty until a first pass has been noted, so a running service can also show
    // none.
    if (service && service->lastMaintenance) {
        Json::Value last(Json::objectValue);
        last["at"] = static_cast<Json::Int64>(*service->lastMaintenance);
        last["result"] = StatusName(service->lastMaintenanceResult);
        result["last_maintenance"] = last;
        lines.emplace_back("last maintenance", LocalIsoTime(*service->lastMaintenance) + " (" +
                                                   StatusName(service->lastMaintenanceResult) + ")");
    } else {
        lines.emplace_back("last maintenance", "none by a service");
    }
    result["autorun"] = autorun;
    result["uploads"] = uploads;
    lines.emplace_back("autorun", OnOff(autorun));
    lines.emplace_back("uploads", OnOff(uploads));
    PrintResult(session.options, result, KeyValueLines(lines));
    // The report has been printed in both cases; code 3 only says that no service was found.
    return service ? EXIT_ALL_DONE : EXIT_SERVICE_NOT_RUNNING;
}

}  // namespace

void AddStatusCommand(CommandSet& commands) {
    commands.Add("status", "Tell whether a service runs on the state directory, and what it holds", &Run);
}

}  // namespace QuarantineCtl
