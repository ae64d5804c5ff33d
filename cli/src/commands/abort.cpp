/*
 * Implements the `abort` command, which asks the backend to drop a posted request and reports the
 * outcome. The parser fills a shared Options, Run makes the one backend call, and the issue that
 * comes back decides between a result and an error.
 */
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"

namespace QuarantineCtl {
namespace {

// An omitted --reason stays empty and is passed on as an empty string.
struct Options {
    std::string requestID;
    std::string reason;
};

// The backend answers a done abort with ErrorExternalAbort, carrying the reason.
int Run(Session& session, const Options& options) {
    _QuarantineIssue* issue = nullptr;
    session.quarantine.abort_posted_task(&session.quarantine, options.requestID.c_str(), options.reason.c_str(),
                                         &issue);
    const std::optional<Issue> answer = TakeIssue(issue);
    // An issue does not by itself mean failure here: no issue and the external abort status both
    // count as done.
    const bool aborted = !answer || answer->status == QUARANTINE_STATUS_ERROR_EXTERNAL_ABORT;
    if (!aborted) {
        // The add-on's text for an unknown request names no request.
        PrintIssue(options.requestID,
                   answer->status == QUARANTINE_STATUS_ERROR_TASK_NOT_FOUND
                       ? Issue{answer->status, answer->name,
                               "no posted request '" + options.requestID +
                                   "' waits to be launched (unknown, or launched or ended already)"}
                       : *answer);
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["activity"] = options.requestID;
    result["aborted"] = true;
    // Without an issue there is no text to repeat, so the message is empty but the key stays.
    result["message"] = answer ? answer->message : std::string();
    PrintResult(session.options, result, "aborted " + options.requestID + "\n");
    return EXIT_ALL_DONE;
}

}  // namespace

// The parser writes into the options after this function has returned; the command's callback
// shares their ownership and so keeps them alive.
void AddAbortCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("abort", "Abort a posted request that was not launched",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("REQUEST-ID", options->requestID, "the request (activity) ID")->required();
    command->add_option("--reason", options->reason, "why, recorded with the activity");
}

}  // namespace QuarantineCtl
