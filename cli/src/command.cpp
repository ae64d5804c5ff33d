/*
 * Pairs each subcommand with the function that runs it, and after parsing finds the function to
 * call.
 */
#include "cli/command.h"

#include <CLI/CLI.hpp>

namespace QuarantineCtl {

CLI::App* CommandSet::Add(const std::string& name, const std::string& description, CommandRun run,
                          CLI::App* parent) {
    CLI::App* command = (parent ? *parent : app_).add_subcommand(name, description);
    commands_.emplace_back(command, std::move(run));
    return command;
}

const CommandRun* CommandSet::Chosen() const {
    for (const auto& [command, run] : commands_) {
        // A parsed parent with an empty run is passed over, so its subcommand is found.
        if (command->parsed() && run) {
            return &run;
        }
    }
    return nullptr;
}

}  // namespace QuarantineCtl
