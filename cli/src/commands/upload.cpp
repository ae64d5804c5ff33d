#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "cli/upload_watch.h"

namespace QuarantineCtl {
namespace {

struct Options {
    std::string archive;
};

int Run(Session& session, const Options& options) {
    const std::optional<std::string> resolved = ResolveArchiveToWorkOn(session, options.archive);
    if (!resolved) {
        return EXIT_SOME_FAILED;
    }
    const std::string& archiveID = *resolved;
    char activityID[QUARANTINE_ACTIVITY_ID_SIZE] = {};
    _QuarantineIssue* issue = nullptr;
    if (session.sampleUpload.upload_archive(&session.sampleUpload, archiveID.c_str(), activityID, &issue) != 1) {
        PrintIssue(options.archive, TakeIssue(issue).value_or(Issue{QUARANTINE_STATUS_ERROR_INTERNAL,
                                                                     StatusName(QUARANTINE_STATUS_ERROR_INTERNAL),
                                                                     "the upload was refused"}));
        return EXIT_SOME_FAILED;
    }
    TakeIssue(issue);
    const UploadResult result = WaitForUpload(session.quarantine, archiveID, std::string(activityID));
    Json::Value json(Json::objectValue);
    json["archive"] = archiveID;
    json["upload"] = DescribeUpload(result);
    PrintResult(session.options, json,
                "archive " + archiveID + ": upload: " + EscapedText(DescribeUpload(result)) + "\n");
    return result.kind == UploadResult::Uploaded || result.kind == UploadResult::AlreadyKnown ? EXIT_ALL_DONE
                                                                                               : EXIT_SOME_FAILED;
}

}  // namespace

void AddUploadCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("upload", "Offer an archive already in quarantine to the analysis server",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("ID", options->archive, "the archive ID")->required();
}

}  // namespace QuarantineCtl
