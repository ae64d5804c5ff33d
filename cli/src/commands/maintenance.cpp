#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"

namespace QuarantineCtl {
namespace {

// The pass runs on the add-on's threads; the tool stops the add-on when it returns, which ends
// a pass still running as a stop does.
int Run(Session& session) {
    const int32_t status = session.quarantine.launch_maintenance(&session.quarantine);
    if (status != QUARANTINE_STATUS_SUCCESS) {
        PrintError("maintenance: " + StatusName(status));
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["launched"] = true;
    PrintResult(session.options, result, "maintenance launched\n");
    return EXIT_ALL_DONE;
}

}  // namespace

void AddMaintenanceCommand(CommandSet& commands) {
    commands.Add("maintenance", "Start a maintenance pass when one is needed", &Run);
}

}  // namespace QuarantineCtl
