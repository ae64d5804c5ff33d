#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/archive_queries.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

// The short form of an archive ID in the table; `info` takes the whole one.
constexpr size_t SHORT_ID_LENGTH = 8;

struct Options {
    std::string sort = "time";
    bool descending = false;
    bool ascending = false;
    uint32_t limit = 0;
    uint32_t offset = 0;
};

const std::map<std::string, uint32_t>& OrderKeys() {
    static const std::map<std::string, uint32_t> keys = {{"location", QUARANTINE_ORDER_LOCATION},
                                                         {"file", QUARANTINE_ORDER_FILE},
                                                         {"threat", QUARANTINE_ORDER_THREAT},
                                                         {"time", QUARANTINE_ORDER_TIMESTAMP}};
    return keys;
}

std::vector<std::string> TableRow(const ArchiveRecord& record, bool withProblems) {
    std::vector<std::string> row = {record.archive.substr(0, SHORT_ID_LENGTH), LocalIsoTime(record.timestamp),
                                    record.problem.empty() ? HumanSize(record.filesize) : "-",
                                    EscapedText(record.threat),
                                    EscapedText(Common::OsPathJoin(record.location, record.file))};
    if (withProblems) {
        row.insert(row.end() - 1, record.problem.empty() ? "-" : record.problem);
    }
    return row;
}

int Run(Session& session, const Options& options) {
    const _QuarantinePaging paging{options.limit, options.offset, static_cast<uint8_t>(options.descending ? 0 : 1),
                                   OrderKeys().at(options.sort)};
    const std::vector<ArchiveRecord> records = ListArchiveRecords(session, &paging);
    int exitCode = EXIT_ALL_DONE;
    bool withProblems = false;
    for (const ArchiveRecord& record : records) {
        if (!record.problem.empty()) {
            PrintError("archive " + record.archive + ": " + record.problem);
            withProblems = true;
            exitCode = EXIT_SOME_FAILED;
        }
    }
    if (session.options.json) {
        for (const ArchiveRecord& record : records) {
            PrintResult(session.options, ArchiveRecordJson(record), std::string());
        }
        return exitCode;
    }
    std::vector<std::string> header = {"ID", "QUARANTINED", "SIZE", "THREAT", "PATH"};
    if (withProblems) {
        header.insert(header.end() - 1, "PROBLEM");
    }
    std::vector<std::vector<std::string>> rows;
    for (const ArchiveRecord& record : records) {
        rows.push_back(TableRow(record, withProblems));
    }
    if (!rows.empty()) {
        PrintResult(session.options, Json::Value(), AlignedTable(header, rows));
    }
    return exitCode;
}

}  // namespace

void AddListCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("list", "Print every archive in quarantine (a table, or --json records)",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("--sort", options->sort, "the order: location, file, threat or time")
        ->check(CLI::IsMember({"location", "file", "threat", "time"}))
        ->capture_default_str();
    CLI::Option* ascending = command->add_flag("--asc", options->ascending, "in ascending order (the default)");
    command->add_flag("--desc", options->descending, "in descending order")->excludes(ascending);
    command->add_option("--limit", options->limit, "at most N archives (0: all)");
    command->add_option("--offset", options->offset, "skip the first N archives");
}

}  // namespace QuarantineCtl
