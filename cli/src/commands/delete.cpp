/*
 * Deletes one archive: resolves the word the user gave to an archive ID, posts the delete task
 * through RunArchiveTask and waits for its end. Success is printed here; RunArchiveTask has
 * already printed a failed task's issue.
 */
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/archive_task.h"
#include "cli/commands.h"
#include "cli/output.h"

namespace QuarantineCtl {
namespace {

int Run(Session& session, const std::string& word) {
    const std::optional<std::string> resolved = ResolveArchiveToWorkOn(session, word);
    if (!resolved) {
        return EXIT_SOME_FAILED;
    }
    const std::string& archiveID = *resolved;
    // The request points into archiveID and the lambda refers to both; they stay valid because
    // RunArchiveTask waits for the task before it returns.
    const _DeleteFromQuarantineRequest request{archiveID.c_str()};
    const int exitCode = RunArchiveTask(session, TaskKind::Delete, word, "deleting", 0,
                                        [&](const std::string& requestID, _QuarantineIssue** issue) {
                                            return session.quarantine.post_task_to_delete_from_quarantine(
                                                       &session.quarantine, &request, requestID.c_str(),
                                                       issue) == 1;
                                        });
    if (exitCode != EXIT_ALL_DONE) {
        return exitCode;
    }
    Json::Value result(Json::objectValue);
    // Progress and issues name the word as typed, the result the ID it resolved to.
    result["archive"] = archiveID;
    result["deleted"] = true;
    PrintResult(session.options, result, "deleted " + archiveID + "\n");
    return EXIT_ALL_DONE;
}

}  // namespace

void AddDeleteCommand(CommandSet& commands) {
    auto archive = std::make_shared<std::string>();
    CLI::App* command = commands.Add("delete", "Remove an archive for good",
                                     [archive](Session& session) { return Run(session, *archive); });
    command->add_option("ID", *archive, "the archive ID")->required();
}

}  // namespace QuarantineCtl
