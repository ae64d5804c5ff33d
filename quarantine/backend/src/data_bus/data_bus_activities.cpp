/*
 * Records the life of an activity in two tables, one for its state and one for its progress, as
 * the engine calls back. Each change runs in a transaction, so the two rows are created together
 * and erased together. Progress passes through a throttle that can hold a write back, and
 * completing or erasing the activity ends its entry there. Database failures are logged and not
 * returned to the engine.
 */
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {

void DataBus::EmplaceNewActivity(const NewActivityRequest& request) {
    const int64_t now = Common::TimeNowUtc().seconds;
    // Names the statement at work: the lambda changes the text after the first insert, so the log
    // tells which row failed. A failure at commit is logged under the second text.
    const char* failedRow = "Failed to emplace new activity: ";
    const Common::Error error = database_.RunTransaction([&] {
        database_.Use(DbStatement::ActivitiesTableEmplaceNew)
            .BindText(1, request.activityID)
            .BindInt(2, static_cast<int32_t>(request.runType))
            .BindText(3, request.name)
            .BindInt(4, static_cast<int32_t>(ActivityState::Created))
            .BindInt64(5, now)
            .BindOptionalText(6, request.archiveID)
            .Run();
        failedRow = "Failed to emplace new activity progress: ";
        database_.Use(DbStatement::ProgressTableEmplaceNew).BindText(1, request.activityID).Run();
    });
    if (!error.Success()) {
        Log(LOG_ERROR, failedRow + error.ToCompactString());
    }
}

void DataBus::EraseActivityByID(const std::string& activityID) {
    // A held-back progress value returned here is dropped, since its row is about to be erased.
    progressThrottle_.Finish(activityID);
    const char* failedRow = "Failed to erase activity by ID: ";
    const Common::Error error = database_.RunTransaction([&] {
        database_.Use(DbStatement::ActivitiesTableEraseByID).BindText(1, activityID).Run();
        failedRow = "Failed to erase activity progress by ID: ";
        database_.Use(DbStatement::ProgressTableEraseByID).BindText(1, activityID).Run();
    });
    if (!error.Success()) {
        Log(LOG_ERROR, failedRow + error.ToCompactString());
    }
}

void DataBus::SetActivityStateRunning(const std::string& activityID) {
    const Common::Error error = database_.RunTransaction([&] {
        database_.Use(DbStatement::ActivitiesTableSetStateByID)
            .BindInt(1, static_cast<int32_t>(ActivityState::Running))
            .BindText(2, activityID)
            .Run();
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to set running state for activity by ID: " + error.ToCompactString());
    }
}

void DataBus::SetActivityStateCompleted(const std::string& activityID, StatusCode status,
                                        const Common::Error& error) {
    // The row keeps the last progress the task reported, also when it was held back.
    const std::optional<ProgressThrottle::Progress> unwritten = progressThrottle_.Finish(activityID);
    const std::string message = FormatStatusMessage(status, error);
    Common::Error progressFailure;
    // The held-back progress and the completed state share one transaction, so when both succeed
    // they become visible together.
    const Common::Error failure = database_.RunTransaction([&] {
        if (unwritten) {
            // Its failure is logged and does not keep the activity from completing.
            progressFailure =
                CatchError([&] { UpdateProgressRow(activityID, unwritten->first, unwritten->second); });
        }
        database_.Use(DbStatement::ActivitiesTableSetStateAndStatusByID)
            .BindInt(1, static_cast<int32_t>(ActivityState::Completed))
            .BindInt(2, static_cast<int32_t>(status))
            .BindText(3, message)
            .BindText(4, activityID)
            .Run();
    });
    // Can be set although the activity was completed, because CatchError kept this failure from
    // leaving the lambda and rolling everything back.
    if (!progressFailure.Success()) {
        Log(LOG_ERROR, "Failed to update activity progress: " + progressFailure.ToCompactString());
    }
    if (!failure.Success()) {
        Log(LOG_ERROR, "Failed to update activity state by ID: " + failure.ToCompactString());
    }
}

void DataBus::SetActivityProgress(const std::string& activityID, uint64_t current, uint64_t total) {
    // A value that is held back is not lost: SetActivityStateCompleted writes the last one when
    // the task ends.
    if (progressThrottle_.ShouldWrite(activityID, current, total)) {
        WriteActivityProgress(activityID, current, total);
    }
}

// Gives the update a transaction of its own. SetActivityStateCompleted calls UpdateProgressRow
// directly because it is already inside one.
void DataBus::WriteActivityProgress(const std::string& activityID, uint64_t current, uint64_t total) {
    const Common::Error error =
        database_.RunTransaction([&] { UpdateProgressRow(activityID, current, total); });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to update activity progress: " + error.ToCompactString());
    }
}

void DataBus::UpdateProgressRow(const std::string& activityID, uint64_t current, uint64_t total) {
    // SQLite integers are signed 64-bit, so counters up to 2^63 - 1 are stored as they are.
    database_.Use(DbStatement::ProgressTableUpdate)
        .BindInt64(1, static_cast<int64_t>(current))
        .BindInt64(2, static_cast<int64_t>(total))
        .BindText(3, activityID)
        .Run();
}

}  // namespace Quarantine
