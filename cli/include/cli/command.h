#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "abi/quarantine.h"
#include "cli/state_home.h"

namespace CLI {
class App;
}

namespace QuarantineCtl {

// Exit statuses: all done; some item refused or failed; a usage error or the add-on could not
// start.
inline constexpr int EXIT_ALL_DONE = 0;
inline constexpr int EXIT_SOME_FAILED = 1;
inline constexpr int EXIT_NOT_RUN = 2;

// The options every command takes.
struct GlobalOptions {
    std::string home;
    bool noWait = false;
    bool json = false;
    bool quiet = false;
    bool progress = false;
};

// What a command runs with: the started add-on's tables on the locked state directory.
struct Session {
    const GlobalOptions& options;
    std::string home;
    StateSetup setup;
    _QuarantineInterface& quarantine;
    _QuarantineLowerInterface& lower;
    _QuarantineCleansetInterface& cleanset;
    _QuarantineSampleUploadInterface& sampleUpload;
    // Run by the service for a client: its working directory and standard input are not the
    // person's, and it runs as root for whoever may use the state directory.
    bool served = false;
};

// Runs the command with its parsed options; the exit status.
using CommandRun = std::function<int(Session& session)>;

// The commands of the tool, each a subcommand of the parser with its own options (bound to
// storage the command owns) and what it runs.
class CommandSet {
public:
    explicit CommandSet(CLI::App& app) : app_(app) {}

    CLI::App& Parser() { return app_; }
    // A new subcommand `name` of the tool, or of `parent` (a command that only groups others
    // has no run); `run` is what it does once parsed.
    CLI::App* Add(const std::string& name, const std::string& description, CommandRun run,
                  CLI::App* parent = nullptr);
    // The run of the subcommand the words chose; none when none was chosen.
    const CommandRun* Chosen() const;

private:
    CLI::App& app_;
    std::vector<std::pair<CLI::App*, CommandRun>> commands_;
};

}  // namespace QuarantineCtl
