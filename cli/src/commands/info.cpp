/*
 * Looks up one archive by the word given and prints its record as JSON or text. A missing archive
 * and a record with a problem both end in EXIT_SOME_FAILED.
 */
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"

namespace QuarantineCtl {
namespace {

int Run(Session& session, const std::string& word) {
    const std::optional<ArchiveRecord> record = FindArchiveRecord(session, ResolveArchiveID(session, word));
    if (!record) {
        PrintError(word + ": " + NO_SUCH_ARCHIVE);
        return EXIT_SOME_FAILED;
    }
    // Printed before the problem is looked at, so the record of a faulty archive still reaches the
    // user.
    PrintResult(session.options, ArchiveRecordJson(*record), ArchiveRecordText(*record));
    if (!record->problem.empty()) {
        PrintError("archive " + record->archive + ": " + record->problem);
        return EXIT_SOME_FAILED;
    }
    return EXIT_ALL_DONE;
}

}  // namespace

void AddInfoCommand(CommandSet& commands) {
    auto archive = std::make_shared<std::string>();
    CLI::App* command = commands.Add("info", "Print the record of one archive",
                                     [archive](Session& session) { return Run(session, *archive); });
    command->add_option("ID", *archive, "the archive ID")->required();
}

}  // namespace QuarantineCtl
