// quarantinectl: runs the reference host with the quarantine add-on on the state directory's
// configuration. `quarantinectl quarantine FILE...` quarantines the files and prints their
// archive records (and offers them for upload with --upload); `quarantinectl list` prints every
// archive; `quarantinectl upload ID` uploads an archive; `quarantinectl upload-constraints` sets
// when samples may be uploaded.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/archive_record.h"
#include "cli/default_policy.h"
#include "cli/embedded_host.h"
#include "cli/quarantine_batch.h"
#include "cli/state_home.h"
#include "cli/upload_commands.h"
#include "cli/upload_options.h"
#include "cli/upload_watch.h"
#include "json-utils/json_utils.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/core/archive_meta.h"

namespace {

constexpr int EXIT_SOME_FAILED = 1;
// A usage error, or the add-on could not start.
constexpr int EXIT_NOT_RUN = 2;
constexpr char PROGRAM[] = "quarantinectl";
constexpr char DEFAULT_THREAT[] = "manual";
constexpr char INITIATOR[] = "quarantinectl";

struct Options {
    std::string home;
    std::string threat = DEFAULT_THREAT;
    bool json = false;
    QuarantineCtl::UploadOptions upload;
    std::vector<std::string> words;  // the command and its files
};

struct UsageError {
    std::string message;
};

void PrintUsage(std::ostream& out) {
    out << "usage: quarantinectl [--home DIR] quarantine FILE... [--threat NAME] [--json]\n"
           "                                  [--upload [--client-id ID]]\n"
           "       quarantinectl [--home DIR] list [--json]\n"
           "       quarantinectl [--home DIR] upload ID\n"
           "       quarantinectl [--home DIR] upload-constraints [--enable|--disable] [--native-only]\n"
           "                                                     [--max-size SIZE]\n"
           "\n"
           "  quarantine  quarantine each file (a full path): it is moved into an encrypted archive\n"
           "              and its archive record is printed\n"
           "  list        print the record of every archive in quarantine\n"
           "  upload      offer the archive ID to the analysis server\n"
           "  upload-constraints  allow (--enable) or forbid (--disable) uploads, only of native\n"
           "              executables (--native-only), only up to SIZE bytes (--max-size 10M)\n"
           "\n"
           "  --home DIR     the state directory (default: $QUARANTINE_HOME, else ~/.quarantine)\n"
           "  --threat NAME  the threat name recorded with the archives (default: manual)\n"
           "  --json         print each archive record as one JSON object per line\n"
           "  --upload       offer each quarantined sample to the analysis server\n"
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
        } else if (word == "--home" || word == "--threat") {
            if (i + 1 >= argc) {
                throw UsageError{word + " needs a value"};
            }
            (word == "--home" ? options.home : options.threat) = argv[++i];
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
        const std::string line = "quarantining: " + std::to_string(progress.finished) + "/" +
                                 std::to_string(progress.total) + " files done, " +
                                 std::to_string(progress.percent) + "%";
        if (terminal_) {
            std::cerr << "\r" << line << "\033[K" << std::flush;
            shown_ = true;
        } else if (progress.percent / 10 != lastTenth_) {
            lastTenth_ = progress.percent / 10;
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

void PrintRecord(const Quarantine::Core::ArchiveInfo& record, bool json) {
    if (json) {
        std::cout << JsonUtils::ToCompactString(QuarantineCtl::ArchiveRecordJson(record)) << "\n";
    } else {
        std::cout << "archive " << record.archive << "\n" << QuarantineCtl::ArchiveRecordText(record);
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
void PrintRecordWithUpload(const Quarantine::Core::ArchiveInfo& record, const QuarantineCtl::UploadResult& upload,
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

int RunQuarantine(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup, bool policyApplied,
                  const Options& options, const std::optional<std::string>& clientID) {
    const std::vector<std::string> files(options.words.begin() + 1, options.words.end());
    if (!policyApplied) {
        const Quarantine::PolicyConfig policy = QuarantineCtl::DefaultPolicy();
        host.Backend().ApplyPolicy(policy);
        std::cerr << PROGRAM << ": applied the default policy '" << policy.name << "' (archives are kept "
                  << policy.retention << " s)\n";
    }
    QuarantineCtl::QuarantineBatch batch(host.Backend(), options.threat, INITIATOR);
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
        std::optional<Quarantine::Core::ArchiveInfo> record;
        if (outcome.status == Quarantine::StatusCode::Success && outcome.archiveID) {
            record = QuarantineCtl::FindArchiveRecord(host.Backend(), *outcome.archiveID, setup.dataPath);
        }
        if (record && clientID) {
            const QuarantineCtl::UploadResult upload = QuarantineCtl::WaitForUpload(host.Backend(), record->archive);
            PrintRecordWithUpload(*record, upload, options.json);
            if (upload.kind == QuarantineCtl::UploadResult::Failed) {
                exitCode = EXIT_SOME_FAILED;
            }
        } else if (record) {
            PrintRecord(*record, options.json);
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
    std::vector<Quarantine::Core::ArchiveInfo> records;
    host.Backend().ListArchives(
        query, [&records](const Quarantine::Core::ArchiveInfo& info) { records.push_back(info); });
    for (Quarantine::Core::ArchiveInfo& record : records) {
        QuarantineCtl::FillFileSize(record, setup.dataPath);
        PrintRecord(record, options.json);
    }
    return 0;
}

int Run(const Options& options) {
    const std::string home = QuarantineCtl::ChooseStateHome(options.home);
    if (options.words.empty()) {
        PrintUsage(std::cout);
        std::cout << "\nstate directory: " << home << "\n";
        return 0;
    }
    const std::string& command = options.words.front();
    if (command == "quarantine" && options.words.size() < 2) {
        throw UsageError{"quarantine needs at least one file"};
    }
    if (command == "list" && options.words.size() != 1) {
        throw UsageError{"list takes no files"};
    }
    if (command == "upload" && options.words.size() != 2) {
        throw UsageError{"upload takes one archive ID"};
    }
    if (command == "upload-constraints") {
        if (options.words.size() != 1) {
            throw UsageError{"upload-constraints takes no files"};
        }
        try {
            QuarantineCtl::ConstraintsFromOptions(options.upload);
        } catch (const std::invalid_argument& error) {
            throw UsageError{error.what()};
        }
    }
    if (command != "quarantine" && command != "list" && command != "upload" && command != "upload-constraints") {
        throw UsageError{"unknown command " + command};
    }
    std::optional<std::string> clientID;
    if (command == "quarantine" && options.upload.upload) {
        clientID = QuarantineCtl::ChooseClientID(options.upload, home);
        if (!clientID) {
            throw UsageError{"--upload needs the client identifier: --client-id ID, or client-id in the [upload] "
                             "section of " + home + "/" + QuarantineCtl::HOST_CONFIG_NAME};
        }
    }
    QuarantineCtl::PrepareStateHome(home);
    const Host::Config config = QuarantineCtl::HostConfigFor(home);
    const Quarantine::SetupConfig setup = QuarantineCtl::ReadSetup(config);
    const bool policyApplied = QuarantineCtl::IsPolicyApplied(setup.storagePath);
    const auto hostLog = OpenHostLog(home);
    QuarantineCtl::EmbeddedHost host(config, hostLog.get());
    host.Start();
    int exitCode = 0;
    if (command == "quarantine") {
        exitCode = RunQuarantine(host, setup, policyApplied, options, clientID);
    } else if (command == "upload") {
        exitCode = QuarantineCtl::RunUploadArchive(host.Backend(), options.words[1]);
    } else if (command == "upload-constraints") {
        exitCode = QuarantineCtl::RunUploadConstraints(host.Backend(), options.upload);
    } else {
        exitCode = RunList(host, setup, options);
    }
    host.Stop();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(ParseOptions(argc, argv));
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
