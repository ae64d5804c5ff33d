/*
 * Turns the text of one autorun request into calls on the backend. ProcessAutorunRequest parses
 * the text and either launches maintenance directly or lets ReadRequest build a Poster, a function
 * that needs only a task ID to post the request. It then posts, launches and waits under one fresh
 * ID, and LogOutcome writes the result under a label made of action and ID.
 */
#include "perform_autorun/autorun_request.h"

#include <functional>

#include "common/error.h"
#include "common/str_conv.h"
#include "common/uuid.h"
#include "log_levels.h"
#include "json-utils/json_utils.h"
#include "quarantine/backend/task_requests.h"
#include "task_framework/launch_and_wait.h"

namespace Quarantine {
namespace {

constexpr char PREFIX[] = "[autorun] ";

using Poster = std::function<StatusResult(const std::string& taskID)>;

// The post of one request, read from the file first; throws Common::Error for a member that
// is missing or an action that is not known.
Poster ReadRequest(DataBusInterface& backend, const std::string& action, const std::string& written,
                   const JsonUtils::JsonParser& parser) {
    // Members are read with AsString here, not inside the lambda, so a missing one throws before a
    // task ID exists or anything is posted.
    if (action == "QUARANTINE") {
        PerformRequest request;
        request.file = parser.AsString("file");
        request.threat = parser.AsString("threat");
        request.initiator = parser.AsString("initiator");
        // Optional: without this member the field keeps the default it has in PerformRequest.
        if (parser.HasMember("fileid")) {
            request.fileid = Common::Unhexlify(parser.AsString("fileid"));
        }
        // The request is copied into the lambda because the local one is gone when the lambda
        // runs; the backend is held by reference and must outlive it.
        return [&backend, request](const std::string& taskID) {
            return backend.PostTaskToPerformQuarantine(taskID, request);
        };
    }
    if (action == "RESTORE") {
        RestoreRequest request;
        request.archiveID = parser.AsString("archive");
        if (parser.HasMember("location")) {
            request.location = parser.AsString("location");
        }
        return [&backend, request](const std::string& taskID) {
            return backend.PostTaskToRestoreFromQuarantine(taskID, request);
        };
    }
    if (action == "DELETE") {
        const DeleteRequest request{parser.AsString("archive")};
        return [&backend, request](const std::string& taskID) {
            return backend.PostTaskToDeleteFromQuarantine(taskID, request);
        };
    }
    // Quotes the action as it was written in the file, not the upper-case form used for matching.
    throw COMMON_LOGIC_ERROR("got unknown action '" + written + "'");
}

void LogOutcome(const AutoRunLog& log, const std::string& label, const StatusResult& result) {
    if (result.status == StatusCode::Success) {
        log(LOG_INFO, PREFIX + label + ": Success");
    } else {
        log(LOG_ERROR, PREFIX + label + ": " + ConvertStatusCodeToText(result.status) + ": " +
                           result.error.ToCompactString());
    }
}

}  // namespace

void ProcessAutorunRequest(DataBusInterface& backend, const std::string& requestText, const AutoRunLog& log) {
    // Starts as the raw text so that a failure of the parser itself can still quote the request;
    // after parsing it becomes the compact form.
    std::string shown = requestText;
    try {
        const JsonUtils::JsonParser parser("autorun request", requestText);
        shown = parser.ParserSubjectToCompactString();
        const std::string written = parser.AsString("action");
        // Makes the match independent of case: "restore" and "Restore" both select RESTORE.
        const std::string action = Common::ToUpperStringN(written.data(), written.size());
        if (action == "MAINTENANCE") {
            // PREFIX is a char array and cannot be added to a literal, so it becomes a string
            // first; below, label is already one.
            log(LOG_INFO, std::string(PREFIX) + "MAINTENANCE: post ...");
            backend.LaunchMaintenance();
            return;
        }
        const Poster post = ReadRequest(backend, action, written, parser);
        const std::string taskID = Common::NewUuidAsStringLower();
        const std::string label = action + "/" + taskID;
        log(LOG_INFO, PREFIX + label + ": post ...");
        const StatusResult posted = post(taskID);
        // A task whose post failed is not launched; the status of the post is logged as its
        // outcome.
        if (posted.status != StatusCode::Success) {
            LogOutcome(log, label, posted);
            return;
        }
        log(LOG_INFO, PREFIX + label + ": launch ...");
        // Blocks until the task has ended, so requests handed over in a row run one after another.
        LogOutcome(log, label, LaunchAndWait(backend, taskID, "autorun request could not be launched"));
    } catch (const Common::Error& error) {
        log(LOG_ERROR, std::string(PREFIX) + "failed to parse autorun request '" + shown +
                           "': " + error.ToCompactString());
    }
}

}  // namespace Quarantine
