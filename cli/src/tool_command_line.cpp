#include "cli/tool_command_line.h"

#include <memory>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output_sink.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

constexpr char PROGRAM[] = "quarantinectl";

constexpr char FOOTER[] =
    "The state directory is --home DIR, else $QUARANTINE_HOME, else ~/.quarantine; the add-on is\n"
    "$QUARANTINE_ADDON, else ../lib/libquarantine.so beside this program. While `quarantinectl\n"
    "daemon` runs on the state directory, every other command is run by it.\n"
    "Exit status: 0 all done; 1 some item was refused or failed (each reported as\n"
    "'quarantinectl: ITEM: STATUS-NAME: message' on standard error); 2 a usage error, or the\n"
    "add-on could not start. See quarantinectl(1).\n";

// Help wrapped to the width of the terminal it goes to, else to the width of one, so that no
// line of it is longer than a terminal shows.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        const unsigned columns = CurrentOutput().OutColumns();
        return WrappedText(CLI::Formatter::make_help(app, std::move(name), mode),
                           columns != 0 ? columns : OutputSink::DEFAULT_COLUMNS);
    }
};

void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--home", options.home, "the state directory");
    app.add_flag("--no-wait", options.noWait,
                 "fail at once when another quarantinectl uses the state directory, instead of waiting");
    app.add_flag("--json", options.json, "print results as JSON lines with the raw values");
    app.add_flag("--quiet", options.quiet, "print nothing but errors");
    app.add_flag("--progress", options.progress, "show progress also when standard error is not a terminal");
}

}  // namespace

ToolCommandLine::ToolCommandLine()
    : app_(std::make_unique<CLI::App>(
          "quarantinectl: quarantine files through the quarantine add-on, and manage its archives", PROGRAM)) {
    // Before the commands are added: each takes its parent's formatter.
    app_->formatter(std::make_shared<WrappingFormatter>());
    app_->footer(FOOTER);
    app_->fallthrough();
    app_->require_subcommand(0, 1);
    AddGlobalOptions(*app_, options_);
    commands_ = std::make_unique<CommandSet>(*app_);
    AddAllCommands(*commands_);
    daemon_ = app_->add_subcommand(
        "daemon",
        "Run as a service until SIGTERM or SIGINT: requests dropped into DIR/autorun run, archives expire on time, "
        "a maintenance pass at start and on SIGHUP, and the other commands on the state directory are run by it");
}

ToolCommandLine::~ToolCommandLine() = default;

void ToolCommandLine::Parse(const std::vector<std::string>& words) {
    // The parser takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app_->parse(reversed);
    if (app_->count("--home") != 0 && options_.home.empty()) {
        // Not the default in disguise: an empty name is a mistake.
        throw CLI::ValidationError(std::string("--home needs a directory, not an empty name"));
    }
}

bool ToolCommandLine::DaemonChosen() const { return daemon_->parsed(); }

}  // namespace QuarantineCtl
