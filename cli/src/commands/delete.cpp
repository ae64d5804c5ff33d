/*
 * Deletes one archive from quarantine. Run resolves the word the user typed to an archive ID,
 * notes whether that archive is already gone, and then has RunArchiveTask post the deletion and
 * give the exit code. The typed word names the archive in messages about failures, the resolved ID
 * in the result.
 */
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/archive_record.h"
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
    // The add-on takes the deletion of an archive restored or deleted before as done: the tool
    // tells that it found nothing to delete.
    struct stat status {};
    // This must be found out before the task runs, since afterwards the archive is missing either
    // way. Gone means no record and no file: ENOENT alone counts, so a path that lstat cannot
    // reach for another reason, such as EACCES, is not taken for a deleted archive. The && order
    // also has errno read right after the lstat that set it.
    const bool gone = !FindArchiveRecord(session, archiveID) &&
                      ::lstat(ArchivePath(session.setup.dataPath, archiveID).c_str(), &status) != 0 && errno == ENOENT;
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
    // The task itself succeeded here, yet the exit status is a failure, so that a script deleting
    // the same ID twice notices the second time.
    if (gone) {
        PrintIssue(word, Issue{QUARANTINE_STATUS_ERROR_NO_ARCHIVE, StatusName(QUARANTINE_STATUS_ERROR_NO_ARCHIVE),
                               "archive '" + archiveID + "' was restored or deleted already: nothing to delete"});
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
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
