#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_file.h"
#include "cli/archive_queries.h"
#include "cli/archive_record.h"
#include "cli/archive_task.h"
#include "cli/commands.h"
#include "cli/host_warnings.h"
#include "cli/output.h"
#include "cli/path_argument.h"
#include "cli/text_format.h"
#include "common/error.h"
#include "common/os_path.h"
#include "common/uuid.h"

namespace QuarantineCtl {
namespace {

struct Options {
    std::string archive;
    std::optional<std::string> to;
    bool noXattrs = false;
};

// Where the original was, as bytes, from its row, else from an unregistered archive's own
// record; its size into *size when known.
std::optional<std::string> OriginalPlace(Session& session, const std::string& archiveID, std::string* file,
                                         uint64_t* size) {
    if (const std::optional<ArchiveRecord> record = FindArchiveRecord(session, archiveID)) {
        *file = OriginalBytes(record->file, record->attributes);
        *size = record->filesize;
        return OriginalBytes(record->location, record->attributes);
    }
    // The ID becomes part of a file path below, so anything that is not a UUID stops here.
    if (!Common::IsUuid(archiveID)) {
        return std::nullopt;
    }
    try {
        const Json::Value meta = ReadArchiveMeta(ArchivePath(session.setup.dataPath, archiveID));
        // Both parts are needed to name the place; if either is absent or not a string, the
        // function ends with nullopt and leaves *file and *size as they were.
        if (meta["location"].isString() && meta["file"].isString()) {
            // Missing attributes count as 0, and the same value is used to turn both the file name
            // and the location into bytes.
            const uint64_t attributes = meta["attributes"].isUInt64() ? meta["attributes"].asUInt64() : 0;
            *file = OriginalBytes(meta["file"].asString(), attributes);
            *size = meta["filesize"].isUInt64() ? meta["filesize"].asUInt64() : 0;
            return OriginalBytes(meta["location"].asString(), attributes);
        }
    } catch (const Common::Error&) {
        // Unknown, or unreadable: the backend's answer will say which.
    }
    return std::nullopt;
}

int Run(Session& session, const Options& options) {
    const std::optional<std::string> resolved = ResolveArchiveToWorkOn(session, options.archive);
    if (!resolved) {
        return EXIT_SOME_FAILED;
    }
    const std::string& archiveID = *resolved;
    std::string file;
    uint64_t size = 0;
    const std::optional<std::string> location = OriginalPlace(session, archiveID, &file, &size);
    // The directory goes as given (made full, no link followed): it is opened once, through no
    // symbolic link. Following a link here would follow one that another user put in place of a
    // directory on the way.
    const uint64_t logMark = HostLogMark();
    const _RestoreFromQuarantineRequest request{archiveID.c_str(), options.to ? options.to->c_str() : nullptr,
                                                options.noXattrs ? 1 : 0};
    const int exitCode = RunArchiveTask(
        session, TaskKind::Restore, options.archive, "restoring", size,
        [&](const std::string& requestID, _QuarantineIssue** issue) {
            return session.quarantine.post_task_to_restore_from_quarantine(&session.quarantine, &request,
                                                                           requestID.c_str(), issue) == 1;
        });
    if (exitCode != EXIT_ALL_DONE) {
        return exitCode;
    }
    std::optional<std::string> destination;
    if (location) {
        destination = Common::OsPathJoin(options.to ? *options.to : *location, file);
    }
    if (destination) {
        // What the host changed in the file it restored, which its log alone would tell.
        for (const std::string& warning : HostWarningsSince(logMark, "'" + *destination + "'")) {
            PrintNote(session.options, archiveID + ": " + warning);
        }
    }
    Json::Value result(Json::objectValue);
    result["archive"] = archiveID;
    result["restored_to"] = destination ? Json::Value(*destination) : Json::Value(Json::nullValue);
    PrintResult(session.options, result,
                "restored " + archiveID + (destination ? " to '" + EscapedText(*destination) + "'" : "") + "\n");
    return EXIT_ALL_DONE;
}

}  // namespace

void AddRestoreCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("restore", "Put the archived file back where it was, or into DIR",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("ID", options->archive, "the archive ID")->required();
    command->add_option("--to", options->to, "the directory to restore into (a relative path is taken from the working directory)")
        ->transform(PathArgument());
    command->add_flag("--no-xattrs", options->noXattrs,
                      "restore the file without its extended attributes (for a destination that cannot hold them)");
}

}  // namespace QuarantineCtl
