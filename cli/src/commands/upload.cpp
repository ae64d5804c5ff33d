/*
 * Offers one archive that is already in quarantine to the analysis server and waits for the
 * outcome. Run resolves the given ID, settles which client identifier goes with the upload, starts
 * it through the sample-upload table and then waits on the activity ID which that call fills in.
 * The exit code separates an upload that was never tried for want of an identifier from one that
 * was refused or did not succeed.
 */
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_file.h"
#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "cli/upload_options.h"
#include "cli/upload_watch.h"
#include "common/error.h"

namespace QuarantineCtl {
namespace {

struct Options {
    std::string archive;
    std::optional<std::string> clientID;
};

// Whether the archive's own record names a client identifier; true when the record cannot be
// read, for the add-on to say why.
bool RecordsClientID(const std::string& archivePath) {
    try {
        const Json::Value meta = ReadArchiveMeta(archivePath);
        // The type is checked first because indexing a Json::Value that is neither an object nor
        // null throws, and not as a Common::Error. Indexing a const value adds nothing: a missing
        // member reads as null.
        const Json::Value& entitlements =
            meta.isObject() ? meta["entitlements"] : Json::Value::nullSingleton();
        return entitlements.isObject() && entitlements["client_id"].isString() &&
               !entitlements["client_id"].asString().empty();
    } catch (const Common::Error&) {
        return true;
    }
}

int Run(Session& session, const Options& options) {
    const std::optional<std::string> resolved = ResolveArchiveToWorkOn(session, options.archive);
    if (!resolved) {
        return EXIT_SOME_FAILED;
    }
    const std::string& archiveID = *resolved;
    // --client-id, else the one recorded with the archive, else the host configuration's.
    std::optional<std::string> clientID =
        options.clientID ? ChooseClientID(options.clientID, session.home) : std::nullopt;
    // The record is read only if no identifier has been chosen so far. When it names one, clientID
    // stays empty and the call below gets a null pointer.
    if (!clientID && !RecordsClientID(ArchivePath(session.setup.dataPath, archiveID))) {
        clientID = ChooseClientID(std::nullopt, session.home);
        // Nothing has been offered yet, so this ends as not run rather than as a failed upload.
        if (!clientID) {
            PrintError(options.archive +
                       ": the archive records no client identifier for the server: give one with " +
                       ClientIDSources(session.home));
            return EXIT_NOT_RUN;
        }
    }
    char activityID[QUARANTINE_ACTIVITY_ID_SIZE] = {};
    _QuarantineIssue* issue = nullptr;
    // A return of 1 means that the upload was accepted, not that it has finished; the outcome
    // comes from WaitForUpload.
    if (session.sampleUpload.upload_archive_for_client(&session.sampleUpload, archiveID.c_str(),
                                                       clientID ? clientID->c_str() : nullptr, activityID,
                                                       &issue) != 1) {
        // The message names the archive as it was typed. A refusal that brings no issue is shown
        // as an internal error, so it is not silent.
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
    // An archive the server already knows counts as done; every other kind of result gives a
    // failure code.
    return result.kind == UploadResult::Uploaded || result.kind == UploadResult::AlreadyKnown ? EXIT_ALL_DONE
                                                                                               : EXIT_SOME_FAILED;
}

}  // namespace

void AddUploadCommand(CommandSet& commands) {
    // Shared with the callback, because the parser fills the fields and the callback reads them
    // after this function has returned.
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("upload", "Offer an archive already in quarantine to the analysis server",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("ID", options->archive, "the archive ID")->required();
    command
        ->add_option(
            "--client-id", options->clientID,
            "the client identifier the server is told (default: the one recorded with the archive, else "
            "client-id in the [upload] section of host.ini in the state directory)")
        ->check([](const std::string& value) { return value.empty() ? "--client-id needs a value" : ""; });
}

}  // namespace QuarantineCtl
