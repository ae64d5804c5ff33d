// quarantinectl: runs the reference host with the quarantine add-on on the state directory's
// configuration. `quarantinectl quarantine FILE...` quarantines the files and prints their
// archive records; `quarantinectl list` prints every archive, `info ID` one of them;
// `restore ID` puts an archived file back, `delete ID` removes an archive; `quarantine --upload`
// and `upload ID` offer samples to the analysis server, `upload-constraints` says when; `daemon`
// serves until stopped.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/archive_record.h"
#include "cli/archive_task.h"
#include "cli/daemon_mode.h"
#include "cli/default_policy.h"
#include "cli/embedded_host.h"
#include "cli/quarantine_batch.h"
#include "cli/state_home.h"
#include "common/os_path.h"
#include "common/str_conv.h"
#include "common/uuid.h"
#include "cli/state_lock.h"
#include "cli/upload_commands.h"
#include "cli/upload_options.h"
#include "cli/upload_watch.h"
#include "json-utils/json_utils.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

namespace {

constexpr int EXIT_SOME_FAILED = 1;
// A usage error, or the add-on could not start.
constexpr int EXIT_NOT_RUN = 2;
constexpr char PROGRAM[] = "quarantinectl";
constexpr char DEFAULT_THREAT[] = "manual";
constexpr char INITIATOR[] = "quarantinectl";

struct Options {
    std::optional<std::string> home;
    std::string threat = DEFAULT_THREAT;
    bool json = false;
    bool noWait = false;
    QuarantineCtl::UploadOptions upload;
    std::optional<std::string> to;   // restore into this directory
    std::vector<std::string> words;  // the command and its files or archive
};

struct UsageError {
    std::string message;
};

void PrintUsage(std::ostream& out) {
    out << "usage: quarantinectl [--home DIR] [--no-wait] quarantine FILE... [--threat NAME] [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] list [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] info ID [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] restore ID [--to DIR] [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] delete ID [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] upload ID\n"
           "       quarantinectl [--home DIR] [--no-wait] upload-constraints [--enable|--disable]\n"
           "                                                     [--native-only] [--max-size SIZE]\n"
           "       quarantinectl [--home DIR] [--no-wait] daemon\n"
           "\n"
           "  quarantine  quarantine each file (a full path): it is moved into an encrypted archive\n"
           "              and its archive record is printed\n"
           "  list        print the record of every archive in quarantine\n"
           "  info        print the record of one archive\n"
           "  restore     put the archived file back where it was, or into DIR (a full path)\n"
           "  delete      remove an archive for good\n"
           "  upload      offer the archive ID to the analysis server\n"
           "  upload-constraints  allow (--enable) or forbid (--disable) uploads, only of native\n"
           "              executables (--native-only), only up to SIZE bytes (--max-size 10M)\n"
           "  daemon      run as a service until SIGTERM or SIGINT: requests dropped into DIR/autorun\n"
           "              run, archives expire on time, a maintenance pass at start and on SIGHUP\n"
           "\n"
           "  --home DIR     the state directory (default: $QUARANTINE_HOME, else ~/.quarantine)\n"
           "  --threat NAME  the threat name recorded with the archives (default: manual)\n"
           "  --to DIR       the directory to restore into instead of the original one\n"
           "  --json         print each archive record as one JSON object per line\n"
           "  --no-wait      fail at once when another quarantinectl uses the state directory,\n"
           "                 instead of waiting for it\n"
           "  --upload       quarantine: offer each sample to the analysis server\n"
           "  --client-id ID the client identifier the server expects (default: client-id in the\n"
           "                 [upload] section of host.ini in the state directory)\n";
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (optionsEnded || word.empty() || word[0] != '-') {
            options.words.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
        } else if (word == "--json") {
            options.json = true;
        } else if (word == "--no-wait") {
            options.noWait = true;
        } else if (word == "--home" || word == "--threat" || word == "--to") {
            if (i + 1 >= argc) {
                throw UsageError{word + " needs a value"};
            }
            const std::string value = argv[++i];
            if (word == "--threat") {
                options.threat = value;
            } else if (word == "--to") {
                options.to = value;
            } else if (value.empty()) {
                // Not the default in disguise: an empty name is a mistake.
                throw UsageError{"--home needs a directory, not an empty name"};
            } else {
                options.home = value;
            }
        } else {
            try {
                if (!QuarantineCtl::ParseUploadOption(argc, argv, i, options.upload)) {
                    throw UsageError{"unknown option " + word};
                }
            } catch (const std::invalid_argument& error) {
                throw UsageError{error.what()};
            }
        }
    }
    return options;
}

void PrintError(const std::string& text) { std::cerr << PROGRAM << ": " << text << "\n"; }

// A live line on a terminal; elsewhere a line at every tenth.
class ProgressDisplay {
public:
    ProgressDisplay() : terminal_(isatty(STDERR_FILENO) == 1) {}

    void Show(const QuarantineCtl::BatchProgress& progress) {
        Show("quarantining: " + std::to_string(progress.finished) + "/" + std::to_string(progress.total) +
                 " files done, " + std::to_string(progress.percent) + "%",
             progress.percent);
    }

    void Show(const std::string& line, unsigned percent) {
        if (terminal_) {
            std::cerr << "\r" << line << "\033[K" << std::flush;
            shown_ = true;
        } else if (percent / 10 != lastTenth_) {
            lastTenth_ = percent / 10;
            std::cerr << line << "\n";
        }
    }

    void End() {
        if (shown_) {
            std::cerr << "\n";
        }
    }

private:
    bool terminal_;
    bool shown_ = false;
    unsigned lastTenth_ = 11;
};

void PrintRecord(const QuarantineCtl::ArchiveRecord& record, bool json) {
    if (json) {
        std::cout << JsonUtils::ToCompactString(QuarantineCtl::ArchiveRecordJson(record)) << "\n";
    } else {
        std::cout << "archive " << record.info.archive << "\n" << QuarantineCtl::ArchiveRecordText(record);
    }
}

// The host log of every run is appended to in the state directory.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenHostLog(const std::string& home) {
    const std::string path = home + "/" + QuarantineCtl::HOST_LOG_NAME;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!file) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("can't open the host log '" + path + "': " + std::strerror(error));
    }
    return {file, &std::fclose};
}

// The upload outcome after the record: a line, or a member of the JSON object.
void PrintRecordWithUpload(const QuarantineCtl::ArchiveRecord& record, const QuarantineCtl::UploadResult& upload,
                           bool json) {
    if (json) {
        Json::Value value = QuarantineCtl::ArchiveRecordJson(record);
        value["upload"] = QuarantineCtl::DescribeUpload(upload);
        std::cout << JsonUtils::ToCompactString(value) << "\n";
    } else {
        PrintRecord(record, false);
        std::cout << "  upload " << QuarantineCtl::DescribeUpload(upload) << "\n";
    }
}

int RunQuarantine(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup,
                  const Options& options, const std::optional<std::string>& clientID) {
    const std::vector<std::string> files(options.words.begin() + 1, options.words.end());
    QuarantineCtl::QuarantineBatch batch(host.Backend(), options.threat, INITIATOR, [&host] {
        const Quarantine::PolicyConfig policy = QuarantineCtl::DefaultPolicy();
        host.Backend().ApplyPolicy(policy);
        std::cerr << PROGRAM << ": applied the default policy '" << policy.name << "' (archives are kept "
                  << policy.retention << " s)\n";
    });
    if (clientID) {
        batch.OfferForUpload(QuarantineCtl::ClientEntitlements(*clientID));
    }
    batch.Post(files);
    batch.Launch();
    ProgressDisplay display;
    const std::vector<QuarantineCtl::QuarantineOutcome> outcomes =
        batch.Wait([&display](const QuarantineCtl::BatchProgress& progress) { display.Show(progress); });
    display.End();

    int exitCode = 0;
    for (const QuarantineCtl::QuarantineOutcome& outcome : outcomes) {
        for (const Quarantine::TerminatedProcessInfo& process : outcome.terminatedProcesses) {
            PrintError(outcome.file + ": killed process " + std::to_string(process.processID) + " (" +
                       process.imagePath + ") that ran it");
        }
        std::optional<QuarantineCtl::ArchiveRecord> record;
        if (outcome.status == Quarantine::StatusCode::Success && outcome.archiveID) {
            record = QuarantineCtl::FindArchiveRecord(host.Backend(), *outcome.archiveID, setup.dataPath);
        }
        if (record && clientID) {
            const QuarantineCtl::UploadResult upload = QuarantineCtl::WaitForUpload(host.Backend(), record->info.archive);
            PrintRecordWithUpload(*record, upload, options.json);
            if (!record->problem.empty() || upload.kind == QuarantineCtl::UploadResult::Failed) {
                exitCode = EXIT_SOME_FAILED;
            }
        } else if (record) {
            PrintRecord(*record, options.json);
            if (!record->problem.empty()) {
                exitCode = EXIT_SOME_FAILED;
            }
        } else if (outcome.status == Quarantine::StatusCode::Success) {
            PrintError(outcome.file + ": quarantined, but its archive is not registered");
            exitCode = EXIT_SOME_FAILED;
        } else {
            PrintError(outcome.file + ": " + Quarantine::FormatStatusMessage(outcome.status, outcome.error));
            exitCode = EXIT_SOME_FAILED;
        }
    }
    return exitCode;
}

int RunList(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup, const Options& options) {
    Quarantine::QueryParameters query;
    query.sortBy = Quarantine::SortByTimestamp;
    query.ascending = true;
    std::vector<Quarantine::Core::ArchiveInfo> registered;
    host.Backend().ListArchives(
        query, [&registered](const Quarantine::Core::ArchiveInfo& info) { registered.push_back(info); });
    int exitCode = 0;
    for (const Quarantine::Core::ArchiveInfo& info : registered) {
        const QuarantineCtl::ArchiveRecord record = QuarantineCtl::CheckArchiveRecord(info, setup.dataPath);
        PrintRecord(record, options.json);
        if (!record.problem.empty()) {
            PrintError("archive " + info.archive + ": " + record.problem);
            exitCode = EXIT_SOME_FAILED;
        }
    }
    return exitCode;
}

// Archive IDs are UUIDs in any letter case; the archives are named in lower case.
std::string CanonicalArchiveID(const std::string& word) {
    return Common::IsUuid(word) ? Common::ToLowerStringN(word.data(), word.size()) : word;
}

// The record of a registered archive, else the metadata of an archive file without one.
std::optional<Quarantine::Core::ArchiveInfo> ArchiveRecordOrMeta(QuarantineCtl::EmbeddedHost& host,
                                                                 const Quarantine::SetupConfig& setup,
                                                                 const std::string& archiveID) {
    std::optional<Quarantine::Core::ArchiveInfo> record;
    if (const auto registered = QuarantineCtl::FindArchiveRecord(host.Backend(), archiveID, setup.dataPath)) {
        record = registered->info;
    } else if (Common::IsUuid(archiveID)) {
        try {
            record = Quarantine::Core::ReadArchiveInfo(Common::OsPathJoin(setup.dataPath, archiveID + ".zip"));
        } catch (const Common::Error&) {
            // Unknown, or unreadable: the backend's answer will say which.
        }
    }
    return record;
}

// Runs a restore or deletion with its progress on standard error; prints the refusal or
// failure and gives the exit status.
int RunArchiveCommand(QuarantineCtl::EmbeddedHost& host, const std::string& archiveWord, const std::string& verb,
                   const std::function<Quarantine::StatusResult(const std::string&)>& post) {
    ProgressDisplay display;
    const Quarantine::StatusResult result = QuarantineCtl::RunArchiveTask(
        host.Backend(), post,
        [&](unsigned percent) { display.Show(verb + " " + archiveWord + ": " + std::to_string(percent) + "%", percent); });
    display.End();
    if (result.status != Quarantine::StatusCode::Success) {
        PrintError(archiveWord + ": " + Quarantine::FormatStatusMessage(result.status, result.error));
        return EXIT_SOME_FAILED;
    }
    return 0;
}

int RunRestore(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup, const Options& options) {
    const std::string& archiveWord = options.words[1];
    const std::string archiveID = CanonicalArchiveID(archiveWord);
    const std::optional<Quarantine::Core::ArchiveInfo> record = ArchiveRecordOrMeta(host, setup, archiveID);
    const int exitCode = RunArchiveCommand(host, archiveWord, "restoring", [&](const std::string& activityID) {
        return host.Backend().PostTaskToRestoreFromQuarantine(activityID,
                                                              Quarantine::RestoreRequest{archiveWord, options.to});
    });
    if (exitCode != 0) {
        return exitCode;
    }
    std::optional<std::string> destination;
    if (record) {
        // The bytes an escaped name stands for, as the restore wrote them.
        destination = Common::OsPathJoin(options.to ? *options.to : Quarantine::Core::OriginalLocation(*record),
                                         Quarantine::Core::OriginalFileName(*record));
    }
    if (options.json) {
        Json::Value result(Json::objectValue);
        result["archive"] = archiveID;
        result["restored_to"] = destination ? Json::Value(*destination) : Json::Value(Json::nullValue);
        std::cout << JsonUtils::ToCompactString(result) << "\n";
    } else {
        std::cout << "restored " << archiveID << (destination ? " to '" + *destination + "'" : std::string())
                  << "\n";
    }
    return 0;
}

int RunDelete(QuarantineCtl::EmbeddedHost& host, const Options& options) {
    const std::string& archiveWord = options.words[1];
    const int exitCode = RunArchiveCommand(host, archiveWord, "deleting", [&](const std::string& activityID) {
        return host.Backend().PostTaskToDeleteFromQuarantine(activityID, Quarantine::DeleteRequest{archiveWord});
    });
    if (exitCode != 0) {
        return exitCode;
    }
    const std::string archiveID = CanonicalArchiveID(archiveWord);
    if (options.json) {
        Json::Value result(Json::objectValue);
        result["archive"] = archiveID;
        result["deleted"] = true;
        std::cout << JsonUtils::ToCompactString(result) << "\n";
    } else {
        std::cout << "deleted " << archiveID << "\n";
    }
    return 0;
}

int RunInfo(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup, const Options& options) {
    const std::optional<QuarantineCtl::ArchiveRecord> record =
        QuarantineCtl::FindArchiveRecord(host.Backend(), CanonicalArchiveID(options.words[1]), setup.dataPath);
    if (!record) {
        PrintError(options.words[1] + ": no such archive in quarantine");
        return EXIT_SOME_FAILED;
    }
    PrintRecord(*record, options.json);
    if (!record->problem.empty()) {
        PrintError("archive " + record->info.archive + ": " + record->problem);
        return EXIT_SOME_FAILED;
    }
    return 0;
}

// Checks the words and options of the command; throws UsageError.
void CheckCommand(const Options& options) {
    const std::string& command = options.words.front();
    const size_t arguments = options.words.size() - 1;
    if (command == "quarantine") {
        if (arguments < 1) {
            throw UsageError{"quarantine needs at least one file"};
        }
    } else if (command == "list" || command == "daemon") {
        if (arguments != 0) {
            throw UsageError{command + " takes no files"};
        }
    } else if (command == "info" || command == "restore" || command == "delete" || command == "upload") {
        if (arguments != 1) {
            throw UsageError{command + " needs one archive ID"};
        }
    } else if (command == "upload-constraints") {
        if (arguments != 0) {
            throw UsageError{"upload-constraints takes no files"};
        }
        try {
            QuarantineCtl::ConstraintsFromOptions(options.upload);
        } catch (const std::invalid_argument& error) {
            throw UsageError{error.what()};
        }
    } else {
        throw UsageError{"unknown command " + command};
    }
    if (options.to && command != "restore") {
        throw UsageError{"--to is for restore only"};
    }
}

int RunCommand(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup,
               const Options& options, const std::optional<std::string>& clientID) {
    const std::string& command = options.words.front();
    if (command == "quarantine") {
        return RunQuarantine(host, setup, options, clientID);
    }
    if (command == "upload") {
        return QuarantineCtl::RunUploadArchive(host.Backend(), CanonicalArchiveID(options.words[1]));
    }
    if (command == "upload-constraints") {
        return QuarantineCtl::RunUploadConstraints(host.Backend(), options.upload);
    }
    if (command == "restore") {
        return RunRestore(host, setup, options);
    }
    if (command == "delete") {
        return RunDelete(host, options);
    }
    if (command == "info") {
        return RunInfo(host, setup, options);
    }
    return RunList(host, setup, options);
}

// The program and its words, for the messages of a process that waits for this one.
std::string DescribeThisRun(int argc, char** argv) {
    std::string description = PROGRAM;
    for (int i = 1; i < argc; ++i) {
        description += std::string(" ") + argv[i];
    }
    return description;
}

int Run(const Options& options, const std::string& description) {
    const std::string home = QuarantineCtl::ChooseStateHome(options.home.value_or(std::string()));
    if (options.words.empty()) {
        PrintUsage(std::cout);
        std::cout << "\nstate directory: " << home << "\n";
        return 0;
    }
    CheckCommand(options);
    std::optional<std::string> clientID;
    if (options.words.front() == "quarantine" && options.upload.upload) {
        clientID = QuarantineCtl::ChooseClientID(options.upload, home);
        if (!clientID) {
            throw UsageError{"--upload needs the client identifier: --client-id ID, or client-id in the [upload] "
                             "section of " + home + "/" + QuarantineCtl::HOST_CONFIG_NAME};
        }
    }
    QuarantineCtl::PrepareStateHome(home);
    // Held until the add-on has stopped: its start-up recovery and its database are this run's.
    const QuarantineCtl::StateDirectoryLock lock(home, description, !options.noWait,
                                                 [](const std::string& waiting) { PrintError(waiting); });
    const bool daemon = options.words.front() == "daemon";
    const Host::Config config = daemon ? QuarantineCtl::DaemonHostConfigFor(home) : QuarantineCtl::HostConfigFor(home);
    const Quarantine::SetupConfig setup = QuarantineCtl::ReadSetup(config);
    const auto hostLog = OpenHostLog(home);
    // Before the add-on starts any thread, so that all of them leave the signals to the loop.
    std::unique_ptr<Host::ServiceSignals> signals = daemon ? std::make_unique<Host::ServiceSignals>() : nullptr;
    QuarantineCtl::EmbeddedHost host(config, hostLog.get());
    host.Start();
    int exitCode = 0;
    if (daemon) {
        QuarantineCtl::RunDaemon(host, *signals, home);
    } else {
        exitCode = RunCommand(host, setup, options, clientID);
    }
    host.Stop();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv), DescribeThisRun(argc, argv));
    } catch (const UsageError& error) {
        PrintError(error.message);
        PrintUsage(std::cerr);
        return EXIT_NOT_RUN;
    } catch (const Common::Error& error) {
        PrintError(error.ToCompactString());
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return EXIT_NOT_RUN;
}
