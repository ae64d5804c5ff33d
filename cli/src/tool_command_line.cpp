/*
 * Builds the parser of the tool's command line, takes the words in, and answers what needs no run:
 * the version, the help of a command, and usage errors. The constructor binds the options to
 * members, so Parse fills those and the later calls read them. Parse therefore comes first; when
 * it throws, ReportUsageError walks the same parser to see how far the words got and to choose the
 * message. Help goes to standard output and usage lines to standard error, each wrapped to the
 * width of its own terminal.
 */
#include "cli/tool_command_line.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>
#include <json/json.h>

#include "cli/addon_host.h"
#include "cli/addon_identity.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/service_runtime.h"
#include "cli/text_format.h"
#include "cli/word_suggestion.h"
#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

// sizeof PROGRAM is 14: the 13 letters and the closing NUL. Code below cuts the name off a path by
// that size, which works because paths start with the name app_ is given, PROGRAM itself.
constexpr char PROGRAM[] = "quarantinectl";

// EveryCommandHasHelp in the command tests looks for "Exit status: 0 all done" in the output of
// --help, so a change of that phrase needs a change there.
constexpr char FOOTER[] =
    "The state directory is --home DIR, else $QUARANTINE_HOME, else ~/.quarantine (for root, when\n"
    "installed from the package, the service's /var/lib/quarantine); the add-on is\n"
    "$QUARANTINE_ADDON, else the installed one, else ../lib/libquarantine.so beside this program.\n"
    "While `quarantinectl daemon` runs on the state directory, every other command is run by it.\n"
    "Exit status: 0 all done; 1 some item was refused or failed (each reported as\n"
    "'quarantinectl: ITEM: STATUS-NAME: message' on standard error); 2 a usage error, or the\n"
    "add-on could not start. See quarantinectl(1).\n";

// Help wrapped to the width of the terminal it goes to, else to the width of one, so that no
// line of it is longer than a terminal shows.
class WrappingFormatter : public CLI::Formatter {
public:
    // The base class lays the help out and WrappedText then breaks its lines. The width is asked
    // for at each call; 0 columns selects DEFAULT_COLUMNS.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        const unsigned columns = CurrentOutput().OutColumns();
        return WrappedText(CLI::Formatter::make_help(app, std::move(name), mode),
                           columns != 0 ? columns : OutputSink::DEFAULT_COLUMNS);
    }
};

// The parser keeps references to the fields of `options` and writes to them while it parses, so
// `options` must live as long as `app` is used.
void AddGlobalOptions(CLI::App& app, GlobalOptions& options) {
    app.add_option("--home", options.home, "the state directory");
    app.add_flag("--no-wait", options.noWait,
                 "fail at once when another quarantinectl uses the state directory, instead of waiting");
    app.add_flag("--json", options.json, "print results as JSON lines with the raw values");
    app.add_flag("--quiet", options.quiet, "print nothing but errors");
    app.add_flag("--progress", options.progress, "show progress also when standard error is not a terminal");
}

// The commands and groups of `app`, in the order of its help.
std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    // The empty filter gives the subcommands that are defined; get_subcommands() without an
    // argument would give those the parse entered.
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    return names;
}

// The deepest command the parse entered, and the words that name it ("quarantinectl policy").
const CLI::App& EnteredCommand(const CLI::App& app, std::string& path) {
    path = app.get_name();
    const CLI::App* at = &app;
    // One level per round, until no subcommand of `at` was parsed. For `policy apply` the path
    // grows from "quarantinectl" to "quarantinectl policy" and then to "quarantinectl policy
    // apply".
    for (bool deeper = true; deeper;) {
        deeper = false;
        for (const CLI::App* command : at->get_subcommands({})) {
            if (command->parsed()) {
                at = command;
                path += " " + command->get_name();
                deeper = true;
                break;
            }
        }
    }
    return *at;
}

// The first word the parse left over that is no option: an unknown command, where one is.
std::optional<std::string> LeftOverWord(const CLI::App& app, const CLI::App& entered) {
    // Climbs from the deepest command to `app`, since with fallthrough a word that a command can't
    // place may end up with its parent. `entered` must be `app` or lie below it.
    for (const CLI::App* at = &entered; at; at = at == &app ? nullptr : at->get_parent()) {
        for (const std::string& word : at->remaining()) {
            if (!word.empty() && word[0] != '-') {
                return word;
            }
        }
    }
    return std::nullopt;
}

// "unknown command 'policy aply'; did you mean 'apply'?": `word` unknown in the group that
// `path` names ("quarantinectl policy"), whose commands are `names`.
std::string UnknownCommand(const std::string& path, const std::string& word, const std::vector<std::string>& names) {
    const std::vector<std::string> closest = ClosestWords(word, names);
    // The NUL counted by sizeof stands for the space after the name: "quarantinectl policy" cut at
    // 14 leaves "policy". The bare name has 13 letters, so it fails the test and gives no group.
    const std::string group = path.size() > sizeof PROGRAM ? path.substr(sizeof PROGRAM) + " " : std::string();
    return "unknown command '" + group + word + "'" +
           (closest.empty() ? std::string() : "; did you mean " + QuotedChoice(closest) + "?");
}

// WrappingFormatter wraps the full help alone, and to the width of standard output, so the usage
// line is wrapped here.
std::string UsageLine(const CLI::App& command, const std::string& path) {
    std::string line = CLI::Formatter().make_usage(&command, path);
    const std::vector<std::string> names = CommandNames(command);
    if (!names.empty()) {
        std::string list;
        for (const std::string& name : names) {
            list += (list.empty() ? "" : ", ") + name;
        }
        line += (command.get_parent() ? "subcommands: " : "commands: ") + list + "\n";
    }
    // It goes to standard error, which may be a narrow terminal.
    const unsigned columns = CurrentOutput().ErrColumns();
    return WrappedText(line, columns != 0 ? columns : OutputSink::DEFAULT_COLUMNS);
}

std::string Known(const std::string& text) { return text.empty() ? "unknown" : text; }

// An add-on that can't be read doesn't stop the answer: `addon` keeps its empty fields, which
// print as null in JSON and as "unknown" in text. The reason is reported after the version, and
// the status becomes EXIT_SOME_FAILED.
int PrintVersion(bool json) {
    const std::string path = DefaultAddonPath();
    AddonIdentity addon;
    std::string unread;
    try {
        addon = ReadAddonIdentity(path);
    } catch (const std::runtime_error& error) {
        unread = error.what();
    }
    if (json) {
        Json::Value version(Json::objectValue);
        version["version"] = ToolVersion();
        version["addon"]["path"] = path;
        version["addon"]["version"] = addon.version.empty() ? Json::Value() : Json::Value(addon.version);
        version["addon"]["build"] = addon.build.empty() ? Json::Value() : Json::Value(addon.build);
        version["compression"] = addon.compression.empty() ? Json::Value() : Json::Value(addon.compression);
        std::cout << JsonUtils::ToCompactString(version) << "\n";
    } else {
        std::cout << PROGRAM << " " << ToolVersion() << "\n"
                  << "add-on:      " << Known(addon.version) << ", build " << Known(addon.build) << " ("
                  << EscapedText(path) << ")\n"
                  << "compression: " << Known(addon.compression) << "\n";
    }
    if (!unread.empty()) {
        PrintError(unread);
        return EXIT_SOME_FAILED;
    }
    return EXIT_ALL_DONE;
}

}  // namespace

ToolCommandLine::ToolCommandLine()
    : app_(std::make_unique<CLI::App>(
          "quarantinectl: quarantine files through the quarantine add-on, and manage its archives", PROGRAM)) {
    // Before the commands are added: each takes its parent's formatter.
    app_->formatter(std::make_shared<WrappingFormatter>());
    app_->footer(FOOTER);
    // Lets the global options follow the command, as in `quarantinectl list --json`: what a
    // subcommand doesn't know is offered to its parent. A subcommand copies this setting from its
    // parent when it is added, so it too must be set before the commands are.
    app_->fallthrough();
    // No command is fine for the parser, so that `quarantinectl --version` can stand alone; two on
    // one line are not.
    app_->require_subcommand(0, 1);
    AddGlobalOptions(*app_, options_);
    app_->add_flag("--version,-V", version_, "print the version of the tool and of the add-on, and its compression");
    commands_ = std::make_unique<CommandSet>(*app_);
    AddAllCommands(*commands_);
    // app_ owns its subcommands; daemon_ and help_ merely point to them and are valid as long as
    // it lives.
    daemon_ = app_->add_subcommand(
        "daemon",
        "Run as a service until SIGTERM or SIGINT: requests dropped into DIR/autorun run, archives expire on time, "
        "a maintenance pass at start and on SIGHUP, and the other commands on the state directory are run by it");
    help_ = app_->add_subcommand("help", "Print the help of a command (help policy apply), or of the tool");
    help_->add_option("COMMAND", helpWords_, "the command, and its subcommand");
}

// Destroying the parser and the command set needs their complete types, which are known here.
ToolCommandLine::~ToolCommandLine() = default;

// Throws a CLI::ParseError for a line that is refused, the error ReportUsageError takes. `words`
// must leave out the program's name, which would be read as a command.
void ToolCommandLine::Parse(const std::vector<std::string>& words) {
    // The parser takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app_->parse(reversed);
    // count() tells an empty name that was given from an option that wasn't; options_.home is
    // empty in both cases.
    if (app_->count("--home") != 0 && options_.home.empty()) {
        // Not the default in disguise: an empty name is a mistake.
        throw CLI::ValidationError(std::string("--home needs a directory, not an empty name"));
    }
}

bool ToolCommandLine::DaemonChosen() const { return daemon_->parsed(); }

// Gives the exit status when the line is answered here, and nullopt when there is still something
// to run. --version wins over `help` and over any command on the same line.
std::optional<int> ToolCommandLine::AnswerWithoutRun() const {
    if (version_) {
        return PrintVersion(options_.json);
    }
    if (!help_->parsed()) {
        return std::nullopt;
    }
    const CLI::App* command = app_.get();
    std::string path = PROGRAM;
    // Each word leads one level down: for `help policy apply`, "policy" is looked up among the
    // tool's commands and "apply" among those of policy. Without words `command` stays the tool
    // itself.
    for (const std::string& word : helpWords_) {
        const std::vector<std::string> names = CommandNames(*command);
        // Checked first because get_subcommand throws on a name it doesn't have. The usage line
        // printed is that of the group reached so far.
        if (std::find(names.begin(), names.end(), word) == names.end()) {
            PrintError(UnknownCommand(path, word, names));
            std::cerr << UsageLine(*command, path);
            return EXIT_NOT_RUN;
        }
        command = command->get_subcommand(word);
        path += " " + word;
    }
    // Not help(): that shows the help of the command chosen on this line, which is `help`.
    std::cout << command->get_formatter()->make_help(command, path, CLI::AppFormatMode::Normal);
    return EXIT_ALL_DONE;
}

// Replaces the parser's message by "unknown command" where a left-over word explains the failure:
// `quarantinectl polcy` stops at the tool itself, and the answer suggests 'policy'.
int ToolCommandLine::ReportUsageError(const CLI::ParseError& error) const {
    std::string path;
    const CLI::App& entered = EnteredCommand(*app_, path);
    const std::optional<std::string> word = LeftOverWord(*app_, entered);
    // A word left over in a command that has no subcommands is an argument too many, not a command.
    const std::vector<std::string> names = CommandNames(entered);
    // At the top a left-over word is taken for a command even when no name is close to it. Deeper
    // down a close name is required, so a command without subcommands keeps the parser's message.
    if (word && (&entered == app_.get() || !ClosestWords(*word, names).empty())) {
        PrintError(UnknownCommand(path, *word, names));
    } else {
        PrintError(error.what());
    }
    // The hint is `quarantinectl --help` for the tool. For "quarantinectl policy" the cut at 13
    // keeps the space, which gives `quarantinectl help policy`.
    std::cerr << UsageLine(entered, path)
              << "Run '" << PROGRAM << (&entered == app_.get() ? "" : " help" + path.substr(sizeof PROGRAM - 1))
              << (&entered == app_.get() ? " --help" : "") << "' for more.\n";
    return EXIT_NOT_RUN;
}

}  // namespace QuarantineCtl
