/*
 * Asks the backend for its statistics and prints the number of archives. The figure arrives
 * through a callback that writes into a local of Run, which is then checked for an issue and for a
 * missing answer before printing.
 */
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

int Run(Session& session) {
    // Stays empty if the callback is never called, which keeps "no answer" apart from a count of
    // 0.
    std::optional<uint32_t> archives;
    _QuarantineIssue* issue = nullptr;
    // The lambda captures nothing, so it converts to a plain function pointer; the local is
    // reached through the context argument, whose cast must match the type of archives.
    session.quarantine.get_statistics(
        &session.quarantine,
        [](const _QuarantineStatistics* statistics, void* context) {
            *static_cast<std::optional<uint32_t>*>(context) = statistics->archives;
        },
        &archives, &issue);
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        PrintIssue("stats", *failed);
        return EXIT_SOME_FAILED;
    }
    if (!archives) {
        PrintError("stats: the add-on gave no statistics");
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["archives"] = *archives;
    PrintResult(session.options, result, KeyValueLines({{"archives", std::to_string(*archives)}}));
    return EXIT_ALL_DONE;
}

}  // namespace

void AddStatsCommand(CommandSet& commands) {
    commands.Add("stats", "Print the number of archives in quarantine", &Run);
}

}  // namespace QuarantineCtl
