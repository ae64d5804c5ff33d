#pragma once

#include "cli/command.h"

// One function per command (cli/src/commands/<name>.cpp), each adding its subcommand.
namespace QuarantineCtl {

void AddQuarantineCommand(CommandSet& commands);
void AddListCommand(CommandSet& commands);
void AddInfoCommand(CommandSet& commands);
void AddRestoreCommand(CommandSet& commands);
void AddDeleteCommand(CommandSet& commands);
void AddActivitiesCommand(CommandSet& commands);
void AddStatsCommand(CommandSet& commands);
void AddStatusCommand(CommandSet& commands);
void AddPolicyCommand(CommandSet& commands);
void AddUploadCommand(CommandSet& commands);
void AddUploadConstraintsCommand(CommandSet& commands);
void AddCleansetCommand(CommandSet& commands);
void AddAbortCommand(CommandSet& commands);
void AddMaintenanceCommand(CommandSet& commands);
void AddVerifyCommand(CommandSet& commands);

// Every command above, in the order --help lists them.
void AddAllCommands(CommandSet& commands);

}  // namespace QuarantineCtl
