/*
 * Runs a batch holding a single task to its end, showing progress while it waits, and turns the
 * one outcome into an exit status. A failed task has its issue printed here, so callers report
 * success only.
 */
#include "cli/archive_task.h"

#include <vector>

#include "cli/output.h"

namespace QuarantineCtl {

int RunArchiveTask(Session& session, TaskKind kind, const std::string& word, const std::string& verb,
                   uint64_t bytes, const TaskBatch::Post& post) {
    TaskBatch batch(session.quarantine, kind);
    batch.Add(word, post, {}, bytes);
    batch.Launch();
    ProgressDisplay display(session.options);
    const std::vector<TaskOutcome> outcomes =
        batch.Wait([&](const BatchProgress& progress) { display.Show(verb + " " + word, progress); });
    display.End();
    // One Add gives one outcome, so front() is the outcome of word.
    const TaskOutcome& outcome = outcomes.front();
    if (outcome.status != QUARANTINE_STATUS_SUCCESS) {
        PrintIssue(word, outcome.issue.value_or(Issue{outcome.status, StatusName(outcome.status), ""}));
        return EXIT_SOME_FAILED;
    }
    return EXIT_ALL_DONE;
}

}  // namespace QuarantineCtl
