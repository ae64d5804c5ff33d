#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/parallel_for.h"
#include "cli/policy_note.h"
#include "cli/task_batch.h"
#include "cli/text_format.h"
#include "cli/upload_options.h"
#include "cli/upload_watch.h"

namespace QuarantineCtl {
namespace {

constexpr char INITIATOR[] = "quarantinectl";
constexpr size_t RECORD_READING_THREADS = 8;

struct Options {
    std::vector<std::string> files;
    std::string threat = "manual";
    bool upload = false;
    std::optional<std::string> clientID;
};

// Applies the default policy when the backend refused a post for the want of one.
bool ApplyDefaultPolicy(Session& session, const Issue& refused) {
    if (!IsPolicyNotApplied(refused)) {
        return false;
    }
    const PolicySettings policy = DefaultPolicy();
    if (const std::optional<Issue> failed = ApplyAndNotePolicy(session, policy)) {
        PrintIssue("default policy", *failed);
        return false;
    }
    PrintNote(session.options, "applied the default policy '" + policy.name + "' (archives are kept " +
                                   FormatDuration(policy.retention) + ")");
    return true;
}

// For the progress in bytes only: checking the file is the backend's work.
uint64_t FileSize(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size)
                                                                         : 0;
}

// The record, with the upload's outcome after it when the sample was offered; false when
// the upload failed.
bool PrintQuarantined(Session& session, const ArchiveRecord& record, bool offered) {
    Json::Value json = ArchiveRecordJson(record);
    std::vector<std::pair<std::string, std::string>> more;
    bool uploadFailed = false;
    if (offered) {
        const UploadResult upload = WaitForQuarantineUpload(session.quarantine, record.archive, session.setup.uploadsCachePath);
        json["upload"] = DescribeUpload(upload);
        more.emplace_back("upload", DescribeUpload(upload));
        uploadFailed = upload.kind == UploadResult::Failed;
    }
    PrintResult(session.options, json, ArchiveRecordText(record, more) + "\n");
    return !uploadFailed;
}

int Run(Session& session, const Options& options) {
    std::string entitlements;
    if (options.upload) {
        const std::optional<std::string> clientID = ChooseClientID(options.clientID, session.home);
        if (!clientID) {
            PrintError("--upload needs the client identifier: " + ClientIDSources(session.home));
            return EXIT_NOT_RUN;
        }
        entitlements = ClientEntitlements(*clientID);
    }
    TaskBatch batch(session.quarantine, TaskKind::Quarantine);
    for (const std::string& file : options.files) {
        batch.Add(
            file,
            [&session, &options, &entitlements, &file](const std::string& requestID,
                                                       _QuarantineIssue** issue) {
                const _PerformQuarantineRequest request{file.c_str(),
                                                        options.threat.c_str(),
                                                        INITIATOR,
                                                        options.upload ? entitlements.c_str() : nullptr,
                                                        options.upload ? 1 : 0,
                                                        nullptr,
                                                        0};
                return session.quarantine.post_task_to_perform_quarantine(&session.quarantine, &request,
                                                                          requestID.c_str(), issue) == 1;
            },
            [&session](const Issue& refused) { return ApplyDefaultPolicy(session, refused); },
            FileSize(file));
    }
    batch.Launch();
    ProgressDisplay display(session.options);
    const std::vector<TaskOutcome> outcomes =
        batch.Wait([&display](const BatchProgress& progress) { display.Show("quarantining", progress); });
    display.End();

    // Each record is read back with its archive (a key derivation and a decryption): in
    // parallel, then printed in order.
    std::vector<std::optional<ArchiveRecord>> records(outcomes.size());
    ForEachIndexInParallel(outcomes.size(), RECORD_READING_THREADS, [&](size_t index) {
        const TaskOutcome& outcome = outcomes[index];
        if (outcome.status == QUARANTINE_STATUS_SUCCESS && outcome.archiveID) {
            records[index] = FindArchiveRecord(session, *outcome.archiveID);
        }
    });
    int exitCode = EXIT_ALL_DONE;
    for (size_t index = 0; index < outcomes.size(); ++index) {
        const TaskOutcome& outcome = outcomes[index];
        for (const KilledProcess& process : outcome.killedProcesses) {
            PrintNote(session.options, outcome.item + ": killed process " + std::to_string(process.processID) +
                                           " (" + process.imagePath + ") that ran it");
        }
        if (outcome.status != QUARANTINE_STATUS_SUCCESS) {
            PrintIssue(outcome.item, outcome.issue.value_or(Issue{outcome.status, StatusName(outcome.status), ""}));
            exitCode = EXIT_SOME_FAILED;
            continue;
        }
        const std::optional<ArchiveRecord>& record = records[index];
        if (!record) {
            PrintError(outcome.item + ": quarantined, but its archive is not registered");
            exitCode = EXIT_SOME_FAILED;
            continue;
        }
        if (!PrintQuarantined(session, *record, options.upload)) {
            exitCode = EXIT_SOME_FAILED;
        }
        if (!record->problem.empty()) {
            PrintError("archive " + record->archive + ": " + record->problem);
            exitCode = EXIT_SOME_FAILED;
        }
    }
    return exitCode;
}

}  // namespace

void AddQuarantineCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add(
        "quarantine",
        "Quarantine each file (a full path): it is moved into an encrypted archive and its record printed",
        [options](Session& session) { return Run(session, *options); });
    command->add_option("FILE", options->files, "a full path to a regular file")->required();
    command->add_option("--threat", options->threat, "the threat name recorded with the archives")
        ->capture_default_str();
    CLI::Option* upload = command->add_flag(
        "--upload", options->upload, "offer each sample to the analysis server (as the upload constraints allow)");
    command
        ->add_option("--client-id", options->clientID,
                     "the client identifier the server expects (default: client-id in the [upload] section of "
                     "host.ini in the state directory)")
        ->needs(upload)
        ->check([](const std::string& value) { return value.empty() ? "--client-id needs a value" : ""; });
}

}  // namespace QuarantineCtl
