/*
 * Prints one page of the quarantined archives, as an aligned table or as one JSON record per
 * archive. Run turns the options into a paging request, fetches one record beyond the page to
 * learn whether more follow, and drops it before reporting. Table and TableRow lay out the text
 * form and must agree on the order of columns. Archives with a problem are still listed, but they
 * add an error line and change the exit status.
 */
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/text_format.h"
#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

// The short form of an archive ID in the table; `info` takes the whole one.
constexpr size_t SHORT_ID_LENGTH = 8;
// A page unless --limit or --all says otherwise: with 100,000 archives, all of them is rarely
// what a person wants to see.
constexpr uint32_t DEFAULT_PAGE = 50;
// Index of THREAT in the header and in each row; the optional PROBLEM column is inserted after it,
// so the index holds with or without that column.
constexpr size_t THREAT_COLUMN = 3;

struct Options {
    std::string sort = "time";
    bool descending = false;
    bool ascending = false;
    uint32_t limit = DEFAULT_PAGE;
    uint32_t offset = 0;
    bool all = false;
};

// The words must match those that --sort accepts: Run looks them up with at(), which throws
// std::out_of_range for a word missing here.
const std::map<std::string, uint32_t>& OrderKeys() {
    static const std::map<std::string, uint32_t> keys = {{"location", QUARANTINE_ORDER_LOCATION},
                                                         {"file", QUARANTINE_ORDER_FILE},
                                                         {"threat", QUARANTINE_ORDER_THREAT},
                                                         {"time", QUARANTINE_ORDER_TIMESTAMP}};
    return keys;
}

std::vector<std::string> TableRow(const ArchiveRecord& record, bool withProblems, bool terminal) {
    std::vector<std::string> row = {
        EscapedText(record.archive.substr(0, SHORT_ID_LENGTH)),
        terminal ? LocalShortTime(record.timestamp) : LocalIsoTime(record.timestamp),
        record.problem.empty() ? HumanSize(record.filesize) : "-", EscapedText(record.threat),
        EscapedText(Common::OsPathJoin(OriginalBytes(record.location, record.attributes),
                                       OriginalBytes(record.file, record.attributes)))};
    // Inserted just before the last cell, as Table does in the header, so PATH stays last. Once
    // one archive has a problem every row gets this cell, with "-" for those without one, to keep
    // the rows equally long.
    if (withProblems) {
        row.insert(row.end() - 1, record.problem.empty() ? "-" : record.problem);
    }
    return row;
}

std::string Table(const std::vector<ArchiveRecord>& records, bool withProblems) {
    std::vector<std::string> header = {"ID", "QUARANTINED", "SIZE", "THREAT", "PATH"};
    if (withProblems) {
        header.insert(header.end() - 1, "PROBLEM");
    }
    // Zero columns stands for output that is not a terminal: rows then carry the ISO time instead
    // of the short one.
    const unsigned columns = CurrentOutput().OutColumns();
    std::vector<std::vector<std::string>> rows;
    for (const ArchiveRecord& record : records) {
        rows.push_back(TableRow(record, withProblems, columns != 0));
    }
    // On a terminal the path, then the threat and any problem, give way to fit its width.
    const size_t path = header.size() - 1;
    // Without problems PATH is column 4, so the list is {4, 3, 3} and names THREAT twice; with
    // them PATH is 5 and the list is {5, 3, 4}, where 4 is PROBLEM.
    return AlignedTable(header, rows, columns, {path, THREAT_COLUMN, path - 1});
}

int Run(Session& session, const Options& options) {
    // 0 means no limit from here on, whether it came from --all or from --limit 0. With the
    // default of 50 the request asks for 51. UINT32_MAX is passed unchanged, because adding one
    // would wrap to 0 and turn the limit into "all".
    const uint32_t limit = options.all ? 0 : options.limit;
    // One more than the page tells whether there are more.
    const uint32_t asked = limit == 0 || limit == UINT32_MAX ? limit : limit + 1;
    const _QuarantinePaging paging{asked, options.offset, static_cast<uint8_t>(options.descending ? 0 : 1),
                                   OrderKeys().at(options.sort)};
    std::vector<ArchiveRecord> records = ListArchiveRecords(session, &paging);
    // With a limit of 50, a 51st record proves that another page exists. It is cut off before the
    // loop below, so a problem in it is reported with its own page and not with this one.
    const bool more = limit != 0 && records.size() > limit;
    if (more) {
        records.resize(limit);
    }
    int exitCode = EXIT_ALL_DONE;
    bool withProblems = false;
    for (const ArchiveRecord& record : records) {
        if (!record.problem.empty()) {
            PrintError("archive " + record.archive + ": " + record.problem);
            withProblems = true;
            exitCode = EXIT_SOME_FAILED;
        }
    }
    // Each record is printed as a result of its own, not as an element of an array. An empty page
    // therefore prints no result, and the note about it is left to the text form.
    if (session.options.json) {
        for (const ArchiveRecord& record : records) {
            PrintResult(session.options, ArchiveRecordJson(record), std::string());
        }
    } else if (!records.empty()) {
        PrintResult(session.options, Json::Value(), Table(records, withProblems));
    }
    if (records.empty() && !session.options.json) {
        PrintNote(session.options, options.offset == 0 ? "no archives in quarantine"
                                                       : "no archives past the first " + std::to_string(options.offset));
    }
    // The next offset counts from the start of the whole list: --offset 100 with a limit of 50
    // suggests --offset 150. The other options, such as --sort, have to be repeated by the user
    // for the pages to fit together.
    if (more) {
        PrintNote(session.options, "more archives follow: --offset " + std::to_string(options.offset + limit) +
                                       " for the next page, --all for every one");
    }
    return exitCode;
}

}  // namespace

void AddListCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command =
        commands.Add("list", "Print the archives in quarantine, a page at a time (a table, or --json records)",
                     [options](Session& session) { return Run(session, *options); });
    command->add_option("--sort", options->sort, "the order: location, file, threat or time")
        ->check(CLI::IsMember({"location", "file", "threat", "time"}))
        ->capture_default_str();
    CLI::Option* ascending = command->add_flag("--asc", options->ascending, "in ascending order (the default)");
    // CLI11 rejects a command line that has both --asc and --desc, so Run needs to look at the
    // descending flag alone.
    command->add_flag("--desc", options->descending, "in descending order")->excludes(ascending);
    CLI::Option* limit =
        command->add_option("--limit", options->limit, "at most N archives (0: all)")->capture_default_str();
    command->add_flag("--all", options->all, "every archive, not a page")->excludes(limit);
    command->add_option("--offset", options->offset, "skip the first N archives");
}

}  // namespace QuarantineCtl
