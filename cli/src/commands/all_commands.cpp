/*
 * Registers the tool's commands on one CommandSet by walking a list of function pointers in the
 * order written; a command whose Add function is not listed is not registered here.
 */
#include "cli/commands.h"

namespace QuarantineCtl {

void AddAllCommands(CommandSet& commands) {
    for (void (*add)(CommandSet&) :
         {&AddQuarantineCommand, &AddListCommand, &AddInfoCommand, &AddRestoreCommand, &AddDeleteCommand,
          &AddActivitiesCommand, &AddStatsCommand, &AddStatusCommand, &AddPolicyCommand, &AddUploadCommand,
          &AddUploadConstraintsCommand,
          &AddCleansetCommand, &AddAbortCommand, &AddMaintenanceCommand, &AddVerifyCommand}) {
        add(commands);
    }
}

}  // namespace QuarantineCtl
