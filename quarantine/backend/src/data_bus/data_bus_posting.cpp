/*
 * Takes task requests from post to launch or abort, with the database row of each request as the
 * shared state between those steps. A post checks its input, then stores the request, its activity
 * and a progress row together; a refused quarantine, restore or delete post also leaves an audit
 * row. A launch moves the request from posted to accepted and only then builds the task and hands
 * it to the engine. An abort moves a posted request to aborted instead. Launch and abort both test
 * the state inside their transaction, so a request must be posted first and can leave that state
 * only once.
 */
#include <utility>

#include "common/str_conv.h"
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "data_bus/request_text_validation.h"
#include "log_levels.h"
#include "task_framework/task_failure.h"

namespace Quarantine {

namespace {

// Not a value of column "accepted": the request row was not found.
constexpr int32_t NO_REQUEST = -1;

constexpr char ABORT_WITHOUT_REASON[] = "aborted, no reason given";

StatusResult Refuse(StatusCode status, Common::Error error) { return StatusResult{status, std::move(error)}; }

// Archive IDs are UUIDs in any letter case, but files, queues and rows use them as given:
// one archive must have one spelling.
std::string CanonicalArchiveID(const std::string& archiveID) {
    // Text that is no UUID comes back unchanged, so the check that follows refuses it and the log
    // shows what the caller sent. A UUID such as "0A1B..." becomes "0a1b...", which makes posts in
    // either spelling reach the same archive.
    return Common::IsUuid(archiveID) ? Common::ToLowerStringN(archiveID.data(), archiveID.size()) : archiveID;
}

// "Can't post task to <action> archive(<A>) from quarantine: " before the task ID is known to
// be valid, "Can't post task(<ID>) to <action> archive(<A>) from quarantine: " after.
std::string ArchivePostFailurePrefix(const std::optional<std::string>& taskID, const std::string& action,
                                     const std::string& archiveID) {
    return "Can't post task" + (taskID ? "(" + *taskID + ")" : std::string()) + " to " + action + " archive(" +
           archiveID + ") from quarantine: ";
}

}  // namespace

// ---- Posting ----------------------------------------------------------------------------

StatusResult DataBus::RefusePost(StatusCode status, Common::Error error, const std::string& logPrefix) {
    // The text has to be built before the error is moved into the result; in the other order the
    // log would read a moved-from error.
    Log(LOG_ERROR, logPrefix + error.ToCompactString());
    return Refuse(status, std::move(error));
}

// The checks and the storing are in the Impl method, so that whichever step refuses, the audit row
// is written in this one place. A successful post writes no audit row here.
StatusResult DataBus::PostTaskToPerformQuarantine(const std::string& taskID, const PerformRequest& request) {
    StatusResult result = PostTaskToPerformQuarantineImpl(taskID, request);
    if (result.status != StatusCode::Success) {
        // The request is serialized afresh because a refusal can come before validation has
        // produced any request text. The result itself is returned unchanged, whether or not the
        // audit row could be written.
        WriteAuditLog(PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME,
                      performQuarantineFactory_.SerializeRequest(taskID, request), result.status,
                      result.error);
    }
    return result;
}

StatusResult DataBus::PostTaskToPerformQuarantineImpl(const std::string& taskID,
                                                      const PerformRequest& request) {
    // The checks run in a fixed order: task ID, global switch, policy, request text, then the
    // factory's validation. The first failure decides the status, and nothing is stored until all
    // have passed. The task ID comes first because the later log prefixes contain it.
    if (!Common::IsUuid(taskID)) {
        return RefusePost(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Invalid task ID: " + taskID),
                          "Can't post task to perform quarantine: ");
    }
    const std::string failurePrefix = "Can't post task(" + taskID + ") to perform quarantine: ";
    if (!quarantineEnabled_) {
        return RefusePost(StatusCode::ErrorNotAllowed,
                          COMMON_LOGIC_ERROR("Not allowed: quarantine is not enabled in global config"),
                          failurePrefix);
    }
    // CurrentPolicy returns a copy, so the name, retention and cleanset used below belong to one
    // policy even when another is applied or revoked meanwhile.
    const std::optional<PolicyConfig> policy = CurrentPolicy();
    if (!policy) {
        return RefusePost(StatusCode::ErrorNotAllowed, COMMON_LOGIC_ERROR("Not allowed: policy not applied"),
                          failurePrefix);
    }
    const StatusResult text = ValidatePerformRequestText(request);
    if (text.status != StatusCode::Success) {
        return RefusePost(text.status, text.error, failurePrefix);
    }
    const std::string logPrefix =
        "Task request(" + taskID + "/" + PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME + "): ";
    // The callback puts the task ID and type before what the factory logs. It holds logPrefix by
    // reference, so it must not be kept beyond this method.
    const TaskRequestValidation validation = performQuarantineFactory_.ValidateRequest(
        request, policy->name, policy->retention, policy->cleanset,
        [this, &logPrefix](int level, const std::string& text) { Log(level, logPrefix + text); });
    if (validation.status != StatusCode::Success) {
        return RefusePost(validation.status, validation.error, failurePrefix);
    }
    // The archive ID and the request text both come from the validation, not from the caller's
    // request; the launch later reads these stored values back and passes them to CreateTask.
    StatusResult posted = PostTaskRequest(
        taskID, validation.archiveID, PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME, validation.request);
    if (posted.status != StatusCode::Success) {
        Log(LOG_ERROR, failurePrefix + posted.error.ToCompactString());
        return posted;
    }
    Log(LOG_INFO, "Successfully posted task(" + taskID + ") to perform quarantine: " + validation.request);
    return posted;
}

// Shared by restore and delete, with the action word used only in the log text. Unlike a
// quarantine post, these posts do not require a current policy: with none applied, this check
// still returns Success.
StatusResult DataBus::RefuseArchivePost(const std::string& taskID, const std::string& action,
                                       const std::string& archiveID) {
    if (!Common::IsUuid(taskID)) {
        return RefusePost(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Invalid task ID: " + taskID),
                          ArchivePostFailurePrefix(std::nullopt, action, archiveID));
    }
    if (!Common::IsUuid(archiveID)) {
        return RefusePost(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Invalid archive ID: " + archiveID),
                          ArchivePostFailurePrefix(std::nullopt, action, archiveID));
    }
    if (!quarantineEnabled_) {
        return RefusePost(StatusCode::ErrorNotAllowed,
                          COMMON_LOGIC_ERROR("Not allowed: quarantine is not enabled in global config"),
                          ArchivePostFailurePrefix(taskID, action, archiveID));
    }
    return StatusResult{};
}

StatusResult DataBus::PostTaskToRestoreFromQuarantine(const std::string& taskID,
                                                      const RestoreRequest& request) {
    // The copy with the lower-case ID is what gets validated and stored, while the audit row below
    // keeps the request as the caller spelled it.
    RestoreRequest canonical = request;
    canonical.archiveID = CanonicalArchiveID(request.archiveID);
    StatusResult result = PostTaskToRestoreFromQuarantineImpl(taskID, canonical);
    if (result.status != StatusCode::Success) {
        WriteAuditLog(RestoreFromQuarantineTaskFactory::TAG_ACTIVITY_NAME,
                      restoreFromQuarantineFactory_.SerializeRequest(taskID, request), result.status,
                      result.error);
    }
    return result;
}

StatusResult DataBus::PostTaskToRestoreFromQuarantineImpl(const std::string& taskID,
                                                          const RestoreRequest& request) {
    const std::string& archiveID = request.archiveID;
    StatusResult refused = RefuseArchivePost(taskID, "restore", archiveID);
    if (refused.status != StatusCode::Success) {
        return refused;
    }
    const std::string failurePrefix = ArchivePostFailurePrefix(taskID, "restore", archiveID);
    const TaskRequestValidation validation = restoreFromQuarantineFactory_.ValidateRequest(request);
    if (validation.status != StatusCode::Success) {
        return RefusePost(validation.status, validation.error, failurePrefix);
    }
    // The stored text is the one the validation returned, which is also what CreateTask receives
    // at launch.
    return StoreArchiveRequest(taskID, archiveID, RestoreFromQuarantineTaskFactory::TAG_ACTIVITY_NAME,
                               validation.request, failurePrefix,
                               "Successfully posted task(" + taskID + ") to restore archive(" + archiveID +
                                   ") from quarantine: " + validation.request);
}

StatusResult DataBus::PostTaskToDeleteFromQuarantine(const std::string& taskID,
                                                     const DeleteRequest& request) {
    // Lower-casing happens before the Impl call so that the ID check, the validation and the
    // stored row all see the same spelling; the original request is kept for the audit row.
    const DeleteRequest canonical{CanonicalArchiveID(request.archiveID)};
    StatusResult result = PostTaskToDeleteFromQuarantineImpl(taskID, canonical);
    if (result.status != StatusCode::Success) {
        WriteAuditLog(DeleteFromQuarantineTaskFactory::TAG_ACTIVITY_NAME,
                      deleteFromQuarantineFactory_.SerializeRequest(taskID, request), result.status,
                      result.error);
    }
    return result;
}

StatusResult DataBus::PostTaskToDeleteFromQuarantineImpl(const std::string& taskID,
                                                         const DeleteRequest& request) {
    const std::string& archiveID = request.archiveID;
    StatusResult refused = RefuseArchivePost(taskID, "delete", archiveID);
    if (refused.status != StatusCode::Success) {
        return refused;
    }
    const std::string failurePrefix = ArchivePostFailurePrefix(taskID, "delete", archiveID);
    const TaskResult validation = deleteFromQuarantineFactory_.ValidateRequest(request);
    if (validation.status != StatusCode::Success) {
        return RefusePost(validation.status, validation.error, failurePrefix);
    }
    // A delete has no parameters beyond the archive ID, so its request text is stored as absent,
    // and StartAcceptedTask creates the deletion from the two IDs alone.
    return StoreArchiveRequest(
        taskID, archiveID, DeleteFromQuarantineTaskFactory::TAG_ACTIVITY_NAME, std::nullopt, failurePrefix,
        "Successfully posted task(" + taskID + ") to delete archive(" + archiveID + ") from quarantine");
}

// The caller has already validated both IDs and the request, so a failure here comes from the
// database. It is logged directly rather than through RefusePost because PostTaskRequest has
// already built the result to return.
StatusResult DataBus::StoreArchiveRequest(const std::string& taskID, const std::string& archiveID,
                                          const std::string& requestType, const std::optional<std::string>& request,
                                          const std::string& failurePrefix, const std::string& successLog) {
    StatusResult posted = PostTaskRequest(taskID, archiveID, requestType, request);
    if (posted.status != StatusCode::Success) {
        Log(LOG_ERROR, failurePrefix + posted.error.ToCompactString());
        return posted;
    }
    Log(LOG_INFO, successLog);
    return posted;
}


// Adds three rows under the same ID: the request that a launch will read, the activity in state
// Posted, and its progress row. One transaction keeps them together, so a failure at the third
// insert leaves neither a launchable request without progress nor an activity without a request.
StatusResult DataBus::PostTaskRequest(const std::string& activityID,
                                      const std::optional<std::string>& archiveID,
                                      const std::string& requestType,
                                      const std::optional<std::string>& request) {
    const int64_t now = Common::TimeNowUtc().seconds;
    const Common::Error error = database_.RunTransaction([&] {
        database_.Use(DbStatement::RequestsTableEmplaceRequestInfo)
            .BindText(1, activityID)
            .BindOptionalText(2, archiveID)
            .BindInt(3, REQUEST_POSTED)
            .BindText(4, requestType)
            .BindOptionalText(5, request)
            .Run();
        database_.Use(DbStatement::ActivitiesTableEmplaceNew)
            .BindText(1, activityID)
            .BindInt(2, static_cast<int32_t>(ActivityRunType::Requested))
            .BindText(3, requestType)
            .BindInt(4, static_cast<int32_t>(ActivityState::Posted))
            .BindInt64(5, now)
            .BindOptionalText(6, archiveID)
            .Run();
        database_.Use(DbStatement::ProgressTableEmplaceNew).BindText(1, activityID).Run();
    });
    if (error.Success()) {
        return StatusResult{};
    }
    // A full disk gets its own status, so the caller can tell a lack of space from other database
    // failures, which all become ErrorInternal.
    return Refuse(IsDiskFull(error) ? StatusCode::ErrorDiskFull : StatusCode::ErrorInternal, error);
}

void DataBus::WriteAuditLog(const std::string& requestType, const std::string& request, StatusCode status,
                            const Common::Error& error) {
    const std::string message = FormatStatusMessage(status, error);
    const int64_t now = Common::TimeNowUtc().seconds;
    // A failure to write the audit row is caught and only logged; if it escaped, the caller would
    // get an exception in place of the refusal being recorded.
    const Common::Error failure = CatchError([&] {
        database_.Use(DbStatement::AuditTableEmplaceNewLog)
            .BindText(1, requestType)
            .BindText(2, request)
            .BindInt64(3, now)
            .BindInt(4, static_cast<int32_t>(status))
            .BindText(5, message)
            .Run();
    });
    if (!failure.Success()) {
        Log(LOG_ERROR, "Can't write audit log: " + failure.ToCompactString());
    }
}

// ---- Launching --------------------------------------------------------------------------

StatusResult DataBus::AcceptTaskRequest(const std::string& activityID, std::string& archiveID,
                                        std::string& requestType, std::string& request) {
    // Stays at NO_REQUEST when the select yields no row, which separates an unknown ID from a
    // request in the wrong state. It lives outside the transaction because the aborted case is
    // examined again after the rollback.
    int32_t accepted = NO_REQUEST;
    const Common::Error error = database_.RunTransaction([&] {
        {
            StatementUse select = database_.Use(DbStatement::SelectRequestEntry);
            select.BindText(1, activityID);
            while (select.Step()) {
                // The output strings are filled before the state is checked, so they can hold a
                // refused request's values; the caller may use them only when Success is returned.
                archiveID = select.ColumnText(0);
                accepted = select.ColumnInt(1);
                requestType = select.ColumnText(2);
                request = select.ColumnText(3);
            }
        }
        if (accepted == NO_REQUEST) {
            throw SetStatusCode(StatusCode::ErrorTaskNotFound,
                                COMMON_LOGIC_ERROR("Task(" + activityID + ") request not found"));
        }
        // Only a posted request can be taken. A second launch of the same ID finds
        // REQUEST_ACCEPTED and fails with ErrorTaskNotFound, so one request never starts two
        // tasks. Throwing makes the transaction fail and carries the status out with the error.
        if (accepted != REQUEST_POSTED) {
            throw SetStatusCode(StatusCode::ErrorTaskNotFound,
                                COMMON_LOGIC_ERROR("Task(" + activityID +
                                                   ") request found, but cannot be accepted in state " +
                                                   std::to_string(accepted) +
                                                   (accepted == REQUEST_ABORTED ? "(aborted)" : "")));
        }
        database_.Use(DbStatement::AcceptRequestEntry)
            .BindInt(1, REQUEST_ACCEPTED)
            .BindText(2, activityID)
            .Run();
    });
    if (accepted == REQUEST_ABORTED) {
        Log(LOG_WARNING,
            "Task(" + activityID + ") launch request has been rejected, task is already aborted");
    }
    if (error.Success()) {
        return StatusResult{};
    }
    // No launchable request is ErrorTaskNotFound; a database that fails (full, or an I/O error) is
    // not the request's absence.
    return Refuse(StatusOfTaskFailure(error), error);
}

LaunchResult DataBus::LaunchTask(const std::string& taskID, std::shared_ptr<AsyncCompletion> completion) {
    Log(LOG_INFO, "Processing task(" + taskID + ") launch request");
    std::string archiveID;
    std::string requestType;
    std::string request;
    StatusResult accepted = AcceptTaskRequest(taskID, archiveID, requestType, request);
    if (accepted.status != StatusCode::Success) {
        // Nothing was accepted (the transaction rolled back): the request and its activity stay
        // as they were, a posted request launchable again once the disk has room.
        if (accepted.status != StatusCode::ErrorTaskNotFound) {
            // ErrorTaskNotFound is left out here because it is an answer about the request, not a
            // database failure; for an aborted task AcceptTaskRequest has already logged a
            // warning.
            Log(LOG_ERROR, "Task(" + taskID + ") can't be accepted: " + accepted.error.ToCompactString());
        }
        LaunchResult refused;
        refused.status = accepted.status;
        refused.error = std::move(accepted.error);
        return refused;
    }
    // The completion is handed over only from here on. A launch refused above does not use it, and
    // the caller learns the outcome from the returned status alone.
    LaunchResult result = StartAcceptedTask(taskID, archiveID, requestType, request, std::move(completion));
    if (result.status != StatusCode::Success) {
        Log(LOG_ERROR,
            "Task(" + taskID + ") has been terminated internally: " + result.error.ToCompactString());
        // The request is already marked accepted, so it can be neither launched again nor aborted.
        // Without this call, its activity would stay unfinished although no task is running for
        // it.
        SetActivityStateCompleted(taskID, result.status, result.error);
        return result;
    }
    Log(LOG_INFO, "Task(" + taskID + ") has been launched successfully");
    return result;
}

LaunchResult DataBus::StartAcceptedTask(const std::string& taskID, const std::string& archiveID,
                                        const std::string& requestType, const std::string& request,
                                        std::shared_ptr<AsyncCompletion> completion) {
    std::unique_ptr<Task> task;
    // Turns an exception from a factory, such as one over the stored request text, and the
    // unknown-type error below into a result, so LaunchTask can still complete the activity.
    const Common::Error error = CatchError([&] {
        if (requestType == PerformQuarantineTaskFactory::TAG_ACTIVITY_NAME) {
            task = performQuarantineFactory_.CreateTask(taskID, archiveID, request);
        } else if (requestType == RestoreFromQuarantineTaskFactory::TAG_ACTIVITY_NAME) {
            task = restoreFromQuarantineFactory_.CreateTask(taskID, archiveID, request);
        } else if (requestType == DeleteFromQuarantineTaskFactory::TAG_ACTIVITY_NAME) {
            task = deleteFromQuarantineFactory_.CreateTask(false, taskID, archiveID);
        } else if (requestType == GenerateUploadTaskFactory::TAG_ACTIVITY_NAME) {
            task = generateUploadFactory_.CreateTask(taskID, archiveID, request);
        } else {
            throw COMMON_LOGIC_ERROR("Can't accept task(" + taskID +
                                     "), got bad request type: " + requestType);
        }
    });
    if (!error.Success()) {
        return LaunchResult{{StatusCode::ErrorInternal, error}, nullptr};
    }
    // Reached only with a task built. The engine takes ownership of it, and its answer, including
    // a refusal, becomes the launch result.
    return engine_->Post(ActivityRunType::Requested, std::move(task), std::move(completion));
}

// No path returns Success: a completed abort is reported as ErrorExternalAbort, and everything
// else, a database failure included, as ErrorTaskNotFound. Callers must compare with
// ErrorExternalAbort to learn that the abort took effect.
StatusResult DataBus::AbortPostedTask(const std::string& taskID, const std::string& givenReason) {
    // The issue and the activity always say something.
    const std::string reason = givenReason.empty() ? std::string(ABORT_WITHOUT_REASON) : givenReason;
    const std::string message = ConvertStatusCodeToText(StatusCode::ErrorExternalAbort) + ": " + reason;
    bool aborted = false;
    const Common::Error error = database_.RunTransaction([&] {
        int32_t accepted = NO_REQUEST;
        {
            StatementUse select = database_.Use(DbStatement::SelectRequestEntry);
            select.BindText(1, taskID);
            while (select.Step()) {
                accepted = select.ColumnInt(1);
            }
        }
        // A request that a launch has taken is the task's now: its end decides the
        // activity, so an abort in the moment before the task runs is refused.
        if (accepted != REQUEST_POSTED) {
            return;
        }
        // The activity is changed only if it is still Posted, so an activity in another state
        // keeps its state and status. When no row changed, the return below leaves the request
        // unmarked too.
        StatementUse update =
            database_.Use(DbStatement::ActivitiesTableSetStateAndStatusByIDAndOriginalState);
        update.BindInt(1, static_cast<int32_t>(ActivityState::Completed))
            .BindInt(2, static_cast<int32_t>(StatusCode::ErrorExternalAbort))
            .BindText(3, message)
            .BindText(4, taskID)
            .BindInt(5, static_cast<int32_t>(ActivityState::Posted))
            .Run();
        if (update.Changes() < 1) {
            return;
        }
        // The statement that accepts a request also serves here, with the aborted state as its
        // value; a later launch then finds REQUEST_ABORTED and is refused. Sharing the transaction
        // with the activity update keeps both rows in agreement.
        database_.Use(DbStatement::AcceptRequestEntry).BindInt(1, REQUEST_ABORTED).BindText(2, taskID).Run();
        aborted = true;
    });
    if (!error.Success()) {
        // Rolled back: nothing was aborted.
        aborted = false;
        Log(LOG_ERROR, "Failed to abort posted task by ID: " + error.ToCompactString());
    }
    if (!aborted) {
        Log(LOG_WARNING, "Task(" + taskID + ") to terminate not found");
        return Refuse(StatusCode::ErrorTaskNotFound, COMMON_LOGIC_ERROR(reason));
    }
    Log(LOG_WARNING, "Task(" + taskID + ") terminated: " + reason);
    return Refuse(StatusCode::ErrorExternalAbort, COMMON_LOGIC_ERROR(reason));
}

}  // namespace Quarantine
