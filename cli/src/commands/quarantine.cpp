/*
 * Moves files into quarantine, in batches, from the command line, from a list of paths and from
 * directory trees. Run checks the options, then passes each path to Offer, which hands a file to
 * the BatchFeed or walks a directory into it. The feed runs QuarantineBatch whenever it is full,
 * so files are already being quarantined while later paths are still being read. Failures are
 * reported one by one and gathered in the feed's exit code; they do not stop the rest. Run must
 * flush the feed before it reads that code.
 */
#include <sys/stat.h>

#include <algorithm>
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
#include "cli/path_argument.h"
#include "cli/path_list.h"
#include "cli/policy_note.h"
#include "cli/service_words.h"
#include "cli/task_batch.h"
#include "cli/text_format.h"
#include "cli/tree_walk.h"
#include "cli/upload_options.h"
#include "cli/upload_watch.h"

namespace QuarantineCtl {
namespace {

constexpr char INITIATOR[] = "quarantinectl";
constexpr size_t RECORD_READING_THREADS = 8;
// Files of a list or a tree quarantined as one batch, reported before the next is read.
constexpr size_t BATCH_SIZE = 256;

struct Options {
    std::vector<std::string> files;
    std::string threat = "manual";
    bool upload = false;
    std::optional<std::string> clientID;
    std::optional<std::string> fromFile;
    bool nulSeparated = false;
    bool recursive = false;
    bool crossFileSystems = false;
};

// Applies the default policy when the backend refused a post for the want of one.
bool ApplyDefaultPolicy(Session& session, const Issue& refused) {
    // True is returned only when the default policy was really applied. Every other refusal, and a
    // failure to apply the policy, gives false, so the file's own refusal stands.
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
    // lstat looks at a link itself, so a link counts as 0 like a directory or a missing file. A
    // wrong size affects the progress shown and nothing else.
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size)
                                                                         : 0;
}

// The record, with the upload's outcome after it when the sample was offered; false when
// the upload failed.
bool PrintQuarantined(Session& session, const ArchiveRecord& record, bool offered) {
    Json::Value json = ArchiveRecordJson(record);
    std::vector<std::pair<std::string, std::string>> more;
    bool uploadFailed = false;
    // The wait comes before printing because the outcome is part of the record's output: a record
    // appears only once its upload has an outcome. Only the kind Failed makes the result false;
    // other outcomes are described and count as success.
    if (offered) {
        const UploadResult upload = WaitForQuarantineUpload(session.quarantine, record.archive, session.setup.uploadsCachePath);
        json["upload"] = DescribeUpload(upload);
        more.emplace_back("upload", DescribeUpload(upload));
        uploadFailed = upload.kind == UploadResult::Failed;
    }
    PrintResult(session.options, json, ArchiveRecordText(record, more) + "\n");
    return !uploadFailed;
}

// Quarantines the files as one batch and reports each; the exit status.
int QuarantineBatch(Session& session, const Options& options, const std::string& entitlements,
                    const std::vector<std::string>& files) {
    TaskBatch batch(session.quarantine, TaskKind::Quarantine);
    // The callbacks keep references to the elements of files and to entitlements, so the caller
    // must leave both unchanged until this function returns.
    for (const std::string& file : files) {
        batch.Add(
            file,
            [&session, &options, &entitlements, &file](const std::string& requestID,
                                                       _QuarantineIssue** issue) {
                // Without --upload the entitlements go as null, not as an empty string, together
                // with a 0 for the upload flag. The request's pointers lead into file, options and
                // entitlements, which outlive the batch.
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
    // The vector has its full size beforehand and each call writes only the element of its own
    // index, so the threads need no lock. An outcome without success or without an archive ID
    // leaves its element empty.
    ForEachIndexInParallel(outcomes.size(), RECORD_READING_THREADS, [&](size_t index) {
        const TaskOutcome& outcome = outcomes[index];
        if (outcome.status == QUARANTINE_STATUS_SUCCESS && outcome.archiveID) {
            records[index] = FindArchiveRecord(session, *outcome.archiveID);
        }
    });
    int exitCode = EXIT_ALL_DONE;
    for (size_t index = 0; index < outcomes.size(); ++index) {
        const TaskOutcome& outcome = outcomes[index];
        // Reported before the status is looked at, so the user learns of a killed process even
        // when quarantining its file then failed.
        for (const KilledProcess& process : outcome.killedProcesses) {
            PrintNote(session.options, outcome.item + ": killed process " + std::to_string(process.processID) +
                                           " (" + process.imagePath + ") that ran it");
        }
        if (outcome.status != QUARANTINE_STATUS_SUCCESS) {
            // An outcome may carry no issue of its own; the message is then made from the bare
            // status.
            PrintIssue(outcome.item, outcome.issue.value_or(Issue{outcome.status, StatusName(outcome.status), ""}));
            exitCode = EXIT_SOME_FAILED;
            continue;
        }
        const std::optional<ArchiveRecord>& record = records[index];
        // The task succeeded but no record was found, either because the outcome had no archive ID
        // or because the lookup gave nothing. It counts as a failure, since there is no record to
        // print.
        if (!record) {
            PrintError(outcome.item + ": quarantined, but its archive is not registered");
            exitCode = EXIT_SOME_FAILED;
            continue;
        }
        if (!PrintQuarantined(session, *record, options.upload)) {
            exitCode = EXIT_SOME_FAILED;
        }
        // The record is printed in any case; its problem is added as an error so that the exit
        // status shows it.
        if (!record->problem.empty()) {
            PrintError("archive " + record->archive + ": " + record->problem);
            exitCode = EXIT_SOME_FAILED;
        }
    }
    return exitCode;
}

// Gathers the files to quarantine into batches, each quarantined once full.
class BatchFeed {
public:
    BatchFeed(Session& session, const Options& options, const std::string& entitlements)
        : session_(session), options_(options), entitlements_(entitlements) {}

    // Add may run a whole batch before it returns. With 600 files it does so at the 256th and the
    // 512th, and the last 88 wait for Flush.
    void Add(const std::string& file) {
        files_.push_back(file);
        if (files_.size() >= BATCH_SIZE) {
            Flush();
        }
    }
    void Flush() {
        if (!files_.empty()) {
            // std::max keeps the greatest exit code seen, so a later batch that goes well does not
            // cover up an earlier failure.
            exitCode_ = std::max(exitCode_, QuarantineBatch(session_, options_, entitlements_, files_));
            // Cleared only now, because the batch refers to these strings while it runs. With
            // nothing gathered Flush starts no batch, so an extra call costs nothing.
            files_.clear();
        }
    }
    // For failures outside a batch, such as a path that cannot be made full or a tree that cannot
    // be walked.
    void Failed() { exitCode_ = std::max(exitCode_, EXIT_SOME_FAILED); }
    int ExitCode() const { return exitCode_; }

private:
    Session& session_;
    // These are references, so the session, options and entitlements in Run must live longer than
    // the feed.
    const Options& options_;
    const std::string& entitlements_;
    std::vector<std::string> files_;
    int exitCode_ = EXIT_ALL_DONE;
};

// lstat makes a link to a directory count as no directory, so a recursive run does not enter a
// tree through a link given as the argument.
bool IsDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The state directory and the storage the add-on keeps apart from it, as device and inode.
std::vector<std::pair<dev_t, ino_t>> StateDirectories(const Session& session) {
    std::vector<std::pair<dev_t, ino_t>> found;
    // stat follows links here, unlike the other checks in this file: if the state directory is
    // reached through a link, the real directory must be recognised during the walk. A path that
    // is empty or cannot be examined is left out.
    for (const std::string& path : {session.home, session.setup.dataPath}) {
        struct stat status {};
        if (!path.empty() && ::stat(path.c_str(), &status) == 0) {
            found.emplace_back(status.st_dev, status.st_ino);
        }
    }
    return found;
}

// A file as it is, or with --recursive a directory's regular files.
void Offer(const std::string& path, const Options& options, const WalkOptions& walk, WalkSkips& skips,
           BatchFeed& feed) {
    // A directory given without --recursive is passed on like a file, and the backend's answer for
    // it is reported like any other.
    if (!options.recursive || !IsDirectory(path)) {
        feed.Add(path);
        return;
    }
    try {
        // The callback can run a full batch, so files are moved out of the tree while the walk is
        // still going through it. If the walk breaks off, the files found so far stay in the feed
        // and are still quarantined.
        WalkRegularFiles(path, walk, [&feed](const std::string& file) { feed.Add(file); }, skips);
    } catch (const std::runtime_error& error) {
        PrintError(error.what());
        feed.Failed();
    }
}

// The list's paths, made full, as they come.
void OfferList(const Options& options, const WalkOptions& walk, WalkSkips& skips, BatchFeed& feed) {
    PathListReader reader(*options.fromFile, options.nulSeparated);
    std::vector<std::string> paths;
    while (reader.Next(paths, BATCH_SIZE)) {
        for (const std::string& path : paths) {
            // The try stands inside the loop so that one bad path fails alone and the rest of the
            // list goes on.
            try {
                Offer(FullPathOf(path), options, walk, skips, feed);
            } catch (const std::runtime_error& error) {
                PrintError(error.what());
                feed.Failed();
            }
        }
        // Whatever this read brought in is quarantined before the next read, even if it is fewer
        // than 256 files. The first such flush also takes the files left over from the command
        // line.
        feed.Flush();
    }
}

int Run(Session& session, const Options& options) {
    // This check and the two below come before the feed exists, so EXIT_NOT_RUN means that no file
    // was touched.
    if (options.files.empty() && !options.fromFile) {
        PrintError("quarantine needs a FILE or " + std::string(FROM_FILE_OPTION) + " LIST");
        return EXIT_NOT_RUN;
    }
    if (options.fromFile && session.served) {
        PrintError("the service reads no list of paths: the tool that sends it the command reads it");
        return EXIT_NOT_RUN;
    }
    std::string entitlements;
    if (options.upload) {
        // Looked up once for the whole run, and only with --upload; a missing identifier stops the
        // command before any file is moved, rather than after an archive was made without its
        // upload.
        const std::optional<std::string> clientID = ChooseClientID(options.clientID, session.home);
        if (!clientID) {
            PrintError("--upload needs the client identifier: " + ClientIDSources(session.home));
            return EXIT_NOT_RUN;
        }
        entitlements = ClientEntitlements(*clientID);
    }
    BatchFeed feed(session, options, entitlements);
    WalkOptions walk;
    walk.crossFileSystems = options.crossFileSystems;
    // Keeps a recursive run over a parent directory, for example over /, from quarantining the
    // tool's own state and the stored archives.
    walk.excluded = StateDirectories(session);
    WalkSkips skips;
    for (const std::string& file : options.files) {
        Offer(file, options, walk, skips, feed);
    }
    if (options.fromFile) {
        // Catches a list that cannot be opened or read further. The paths gathered before that
        // remain in the feed for the flush below.
        try {
            OfferList(options, walk, skips, feed);
        } catch (const std::runtime_error& error) {
            PrintError(error.what());
            feed.Failed();
        }
    }
    // The last batch is usually not full, so without this flush its files would be silently left
    // where they are. It must come before ExitCode, which would otherwise miss their failures.
    feed.Flush();
    if (const std::string skipped = DescribeSkips(skips); !skipped.empty()) {
        PrintNote(session.options, "skipped " + skipped);
    }
    // Only what could not be read counts as a failure; links, FIFOs and devices passed over by the
    // walk are noted above but leave the exit status alone.
    if (skips.unreadable > 0) {
        feed.Failed();
    }
    return feed.ExitCode();
}

}  // namespace

void AddQuarantineCommand(CommandSet& commands) {
    // Shared with the callback, because CLI11 fills the fields by reference after this function
    // has returned.
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add(
        "quarantine",
        "Quarantine each file: it is moved into an encrypted archive and its record printed",
        [options](Session& session) { return Run(session, *options); });
    // The transform makes each path full during parsing. Paths from a list do not pass through it,
    // which is why OfferList calls FullPathOf itself.
    command->add_option("FILE", options->files, "a regular file (a relative path is taken from the working directory)")
        ->transform(PathArgument());
    CLI::Option* fromFile = command->add_option(FROM_FILE_OPTION, options->fromFile,
                        "also quarantine the paths listed in LIST, one a line ('-': standard input), read as they come")
        ->type_name("LIST");
    // needs() has CLI11 reject the flag when no list is given, so Run does not have to test the
    // combination.
    command
        ->add_flag(std::string(NULL_SHORT_OPTION) + "," + NULL_OPTION, options->nulSeparated,
                   "the list's paths each end with a NUL, not a line end (as find -print0 writes them)")
        ->needs(fromFile);
    CLI::Option* recursive = command->add_flag(
        "-r,--recursive", options->recursive,
        "quarantine every regular file under each directory given (links, FIFOs and devices are skipped)");
    command
        ->add_flag("--cross-file-systems", options->crossFileSystems,
                   "with --recursive, also enter the file systems mounted under a directory")
        ->needs(recursive);
    command->add_option("--threat", options->threat, "the threat name recorded with the archives")
        ->capture_default_str();
    CLI::Option* upload = command->add_flag(
        "--upload", options->upload, "offer each sample to the analysis server (as the upload constraints allow)");
    // An identifier given as an empty value is refused during parsing, so it is not mistaken for
    // one that was left out, which selects the default from host.ini.
    command
        ->add_option("--client-id", options->clientID,
                     "the client identifier the server expects (default: client-id in the [upload] section of "
                     "host.ini in the state directory)")
        ->needs(upload)
        ->check([](const std::string& value) { return value.empty() ? "--client-id needs a value" : ""; });
}

}  // namespace QuarantineCtl
