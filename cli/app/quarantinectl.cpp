// quarantinectl: runs the reference host with the quarantine add-on (libquarantine.so, loaded
// with dlopen) on a state directory, and does every command through the add-on's interface
// tables.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/addon_host.h"
#include "cli/command.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/state_home.h"
#include "cli/state_lock.h"
#include "common/error.h"

namespace {

using namespace QuarantineCtl;

constexpr char PROGRAM[] = "quarantinectl";

constexpr char FOOTER[] =
    "The state directory is --home DIR, else $QUARANTINE_HOME, else ~/.quarantine; the add-on is\n"
    "$QUARANTINE_ADDON, else ../lib/libquarantine.so beside this program.\n"
    "Exit status: 0 all done; 1 some item was refused or failed (each reported as\n"
    "'quarantinectl: ITEM: STATUS-NAME: message' on standard error); 2 a usage error, or the\n"
    "add-on could not start. See quarantinectl(1).\n";

// The program and its words, for the messages of a process that waits for this one.
std::string DescribeThisRun(int argc, char** argv) {
    std::string description = PROGRAM;
    for (int i = 1; i < argc; ++i) {
        description += std::string(" ") + argv[i];
    }
    return description;
}

// The host log of every run is appended to in the state directory.
std::unique_ptr<std::FILE, int (*)(std::FILE*)> OpenHostLog(const std::string& home) {
    const std::string path = home + "/" + HOST_LOG_NAME;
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

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--home", options.home, "the state directory");
    app.add_flag("--no-wait", options.noWait,
                 "fail at once when another quarantinectl uses the state directory, instead of waiting");
    app.add_flag("--json", options.json, "print results as JSON lines with the raw values");
    app.add_flag("--quiet", options.quiet, "print nothing but errors");
    app.add_flag("--progress", options.progress, "show progress also when standard error is not a terminal");
}

int RunChosen(const CommandRun& run, const GlobalOptions& options, const std::string& description) {
    const std::string home = ChooseStateHome(options.home);
    PrepareStateHome(home);
    // Held until the add-on has stopped: its start-up recovery and its database are this run's.
    const StateDirectoryLock lock(home, description, !options.noWait,
                                  [](const std::string& waiting) { PrintError(waiting); });
    const StateSetup setup = ReadStateSetup(home);
    const auto hostLog = OpenHostLog(home);
    AddonHost host(HostConfigFor(home), DefaultAddonPath(), hostLog.get());
    host.Start();
    const Host::QuarantineTables& tables = host.Tables();
    Session session{options, home, setup, *tables.quarantine, *tables.lower, *tables.cleanset};
    const int exitCode = run(session);
    host.Stop();
    return exitCode;
}

int Main(int argc, char** argv) {
    CLI::App app("quarantinectl: quarantine files through the quarantine add-on, and manage its archives",
                 PROGRAM);
    app.footer(FOOTER);
    app.fallthrough();
    app.require_subcommand(0, 1);
    GlobalOptions options;
    AddGlobalOptions(app, options);
    CommandSet commands(app);
    AddAllCommands(commands);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        PrintError(error.what());
        std::cerr << "Run with --help for usage.\n";
        return EXIT_NOT_RUN;
    }
    if (app.count("--home") != 0 && options.home.empty()) {
        // Not the default in disguise: an empty name is a mistake.
        PrintError("--home needs a directory, not an empty name");
        return EXIT_NOT_RUN;
    }
    const CommandRun* run = commands.Chosen();
    if (!run) {
        std::cout << "usage: quarantinectl [OPTIONS] COMMAND [ARGS...]\n\n" << app.help();
        std::cout << "\nstate directory: " << ChooseStateHome(options.home) << "\n";
        return EXIT_ALL_DONE;
    }
    try {
        return RunChosen(*run, options, DescribeThisRun(argc, argv));
    } catch (const Common::Error& error) {
        PrintError(error.ToCompactString());
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return EXIT_NOT_RUN;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
