#include "data_bus/data_bus_backend.h"
#include "log_levels.h"
#include "database/quarantine_dbus_sql.h"
#include "database/quarantine_dbus_statement.h"

namespace Quarantine {

// A run that ended after a launch took a request but before its task ran leaves the activity
// posted with nothing left to launch it: it would wait for ever.
void DataBus::InterruptAcceptedPostedActivities() {
    constexpr int32_t kRequestAccepted = 1;
    const Common::Error error = CatchError([this] {
        PreparedStatement statement(database_, ACTIVITIES_TABLE_INTERRUPT_ACCEPTED_POSTED_SQL);
        StatementUse(statement)
            .BindInt(1, static_cast<int32_t>(ActivityState::Interrupted))
            .BindInt(2, static_cast<int32_t>(ActivityState::Posted))
            .BindInt(3, kRequestAccepted)
            .Run();
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to interrupt activities of accepted requests: " + error.ToCompactString());
    }
}

}  // namespace Quarantine
