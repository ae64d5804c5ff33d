// quarantinectl: runs the reference host with the quarantine add-on (libquarantine.so, loaded
// with dlopen) on a state directory, and does every command through the add-on's interface
// tables.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <iostream>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/addon_host.h"
#include "cli/command.h"
#include "cli/command_service.h"
#include "cli/commands.h"
#include "cli/daemon_mode.h"
#include "cli/host_warnings.h"
#include "cli/output.h"
#include "cli/service_client.h"
#include "cli/tool_command_line.h"
#include "cli/state_home.h"
#include "cli/state_lock.h"
#include "cli/text_format.h"
#include "common/error.h"

namespace {

using namespace QuarantineCtl;

constexpr char PROGRAM[] = "quarantinectl";

// The program and its words, for the messages of a process that waits for this one.
std::string DescribeThisRun(int argc, char** argv) {
    std::string description = PROGRAM;
    for (int i = 1; i < argc; ++i) {
        description += std::string(" ") + argv[i];
    }
    return description;
}

// Runs the command, or with none the service (`daemon`), on the started add-on; a command is
// sent to the service instead while one runs on the state directory.
int RunChosen(const CommandRun* run, const GlobalOptions& options, const std::vector<std::string>& words,
              const std::string& description) {
    // Checked before anything in it is used, the service's socket included.
    const std::string home = PrepareStateHome(ChooseStateHome(options.home));
    if (run) {
        if (const std::optional<int> served = RunInService(home, words)) {
            return *served;
        }
    }
    // Held until the add-on has stopped: its start-up recovery and its database are this run's.
    // A daemon that takes it meanwhile serves the command instead.
    std::optional<int> served;
    const StateDirectoryLock lock(
        home, description, !options.noWait, [](const std::string& waiting) { PrintError(waiting); },
        run ? std::function<bool()>([&] { return (served = RunInService(home, words)).has_value(); }) : nullptr);
    if (!lock.Held()) {
        return *served;
    }
    if (!run) {
        return RunDaemon(options, home);
    }
    const StateSetup setup = ReadStateSetup(home);
    const auto hostLog = OpenHostLog(home);
    AddonHost host(HostConfigFor(home), DefaultAddonPath(), hostLog.get());
    host.Start();
    const ScopedHostLog warnings(host.Framework().Log());
    const Host::QuarantineTables& tables = host.Tables();
    Session session{options, home, setup, *tables.quarantine, *tables.lower, *tables.cleanset,
                    *tables.sampleUpload};
    const int exitCode = (*run)(session);
    host.Stop();
    return exitCode;
}

int Main(int argc, char** argv) {
    const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
    ToolCommandLine commandLine;
    try {
        commandLine.Parse(words);
    } catch (const CLI::CallForHelp& help) {
        return commandLine.Parser().exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return commandLine.Parser().exit(help);
    } catch (const CLI::ParseError& error) {
        return commandLine.ReportUsageError(error);
    }
    if (const std::optional<int> answered = commandLine.AnswerWithoutRun()) {
        return *answered;
    }
    const GlobalOptions& options = commandLine.Options();
    const CommandRun* run = commandLine.Chosen();
    if (!run && !commandLine.DaemonChosen()) {
        std::cout << commandLine.Parser().help();
        std::cout << "\nstate directory: " << EscapedText(ChooseStateHome(options.home)) << "\n";
        return EXIT_ALL_DONE;
    }
    try {
        return RunChosen(run, options, words, DescribeThisRun(argc, argv));
    } catch (const Common::Error& error) {
        PrintError(error.ToCompactString());
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return EXIT_NOT_RUN;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
