// quarantinectl: runs the reference host with the quarantine add-on on the state directory's
// configuration. `quarantinectl quarantine FILE...` quarantines the files and prints their
// archive records; `quarantinectl list` prints every archive.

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
#include "cli/state_lock.h"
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
    std::optional<std::string> home;
    std::string threat = DEFAULT_THREAT;
    bool json = false;
    bool noWait = false;
    std::vector<std::string> words;  // the command and its files
};

struct UsageError {
    std::string message;
};

void PrintUsage(std::ostream& out) {
    out << "usage: quarantinectl [--home DIR] [--no-wait] quarantine FILE... [--threat NAME] [--json]\n"
           "       quarantinectl [--home DIR] [--no-wait] list [--json]\n"
           "\n"
           "  quarantine  quarantine each file (a full path): it is moved into an encrypted archive\n"
           "              and its archive record is printed\n"
           "  list        print the record of every archive in quarantine\n"
           "\n"
           "  --home DIR     the state directory (default: $QUARANTINE_HOME, else ~/.quarantine)\n"
           "  --threat NAME  the threat name recorded with the archives (default: manual)\n"
           "  --json         print each archive record as one JSON object per line\n"
           "  --no-wait      fail at once when another quarantinectl uses the state directory,\n"
           "                 instead of waiting for it\n";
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
        } else if (word == "--home" || word == "--threat") {
            if (i + 1 >= argc) {
                throw UsageError{word + " needs a value"};
            }
            const std::string value = argv[++i];
            if (word == "--threat") {
                options.threat = value;
            } else if (value.empty()) {
                // Not the default in disguise: an empty name is a mistake.
                throw UsageError{"--home needs a directory, not an empty name"};
            } else {
                options.home = value;
            }
        } else {
            throw UsageError{"unknown option " + word};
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

int RunQuarantine(QuarantineCtl::EmbeddedHost& host, const Quarantine::SetupConfig& setup,
                  const Options& options) {
    const std::vector<std::string> files(options.words.begin() + 1, options.words.end());
    QuarantineCtl::QuarantineBatch batch(host.Backend(), options.threat, INITIATOR, [&host] {
        const Quarantine::PolicyConfig policy = QuarantineCtl::DefaultPolicy();
        host.Backend().ApplyPolicy(policy);
        std::cerr << PROGRAM << ": applied the default policy '" << policy.name << "' (archives are kept "
                  << policy.retention << " s)\n";
    });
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
        if (record) {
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
    const std::string& command = options.words.front();
    if (command == "quarantine" && options.words.size() < 2) {
        throw UsageError{"quarantine needs at least one file"};
    }
    if (command == "list" && options.words.size() != 1) {
        throw UsageError{"list takes no files"};
    }
    if (command != "quarantine" && command != "list") {
        throw UsageError{"unknown command " + command};
    }
    QuarantineCtl::PrepareStateHome(home);
    // Held until the add-on has stopped: its start-up recovery and its database are this run's.
    const QuarantineCtl::StateDirectoryLock lock(home, description, !options.noWait,
                                                 [](const std::string& waiting) { PrintError(waiting); });
    const Host::Config config = QuarantineCtl::HostConfigFor(home);
    const Quarantine::SetupConfig setup = QuarantineCtl::ReadSetup(config);
    const auto hostLog = OpenHostLog(home);
    QuarantineCtl::EmbeddedHost host(config, hostLog.get());
    host.Start();
    const int exitCode =
        command == "quarantine" ? RunQuarantine(host, setup, options) : RunList(host, setup, options);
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
