#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace CLI {
class App;
class ParseError;
}

namespace QuarantineCtl {

// The tool's command line: the options every command takes, every command, and `daemon`.
// Parsed once per run of a command, in the tool and, for a command sent to it, in the service.
class ToolCommandLine {
public:
    ToolCommandLine();
    ~ToolCommandLine();
    ToolCommandLine(const ToolCommandLine&) = delete;
    ToolCommandLine& operator=(const ToolCommandLine&) = delete;

    // The words after the program's name. Throws CLI::ParseError (CLI::CallForHelp and
    // CLI::CallForAllHelp for --help), or CLI::ValidationError for an empty --home.
    void Parse(const std::vector<std::string>& words);

    // What the words asked that needs no add-on: --version (-V), or `help [COMMAND...]`. Prints
    // it and gives the exit status; none when the words asked for a command or nothing.
    std::optional<int> AnswerWithoutRun() const;
    // Reports the usage error of the last Parse: its message, the closest command to an unknown
    // one ("did you mean 'list'?"), and the usage line of the command it was in; the exit status.
    int ReportUsageError(const CLI::ParseError& error) const;

    CLI::App& Parser() { return *app_; }
    const GlobalOptions& Options() const { return options_; }
    // The command the words chose; none for `daemon` or no command at all.
    const CommandRun* Chosen() const { return commands_->Chosen(); }
    bool DaemonChosen() const;

private:
    std::unique_ptr<CLI::App> app_;
    GlobalOptions options_;
    std::unique_ptr<CommandSet> commands_;
    CLI::App* daemon_ = nullptr;
    bool version_ = false;
    CLI::App* help_ = nullptr;
    std::vector<std::string> helpWords_;
};

}  // namespace QuarantineCtl
