/*
 * Implements the `activities` command, which lists what the quarantine add-on has run or is to
 * run. The backend hands each activity to Collect, which turns it into a JSON object; Run then
 * filters by state, cuts out one page and prints it. JSON output uses these objects directly,
 * while the table is built from them by TableRow, so both forms draw on the same data.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

// The short form of an ID on a terminal, as `list` shows archives.
constexpr size_t SHORT_ID_LENGTH = 8;
// A page unless --limit or --all says otherwise, as `list` has.
constexpr uint32_t DEFAULT_PAGE = 50;
// Zero-based place of "RUN" in Run's header and of the run type in TableRow's cells; it must move
// with both.
constexpr size_t RUN_COLUMN = 4;

// Bound to the command line by AddActivitiesCommand. An empty `state` or `ids` means no
// restriction, and a `limit` of 0 means no limit.
struct Options {
    std::string state;
    std::vector<std::string> ids;
    uint32_t limit = DEFAULT_PAGE;
    uint32_t offset = 0;
    bool all = false;
};

// Maps the words of --state to backend values. AddActivitiesCommand repeats these words in its
// check, and Run looks them up with at(), which throws for a word that is allowed there but absent
// here.
const std::map<std::string, int32_t>& States() {
    static const std::map<std::string, int32_t> states = {{"created", QUARANTINE_ACTIVITY_CREATED},
                                                          {"posted", QUARANTINE_ACTIVITY_POSTED},
                                                          {"running", QUARANTINE_ACTIVITY_RUNNING},
                                                          {"completed", QUARANTINE_ACTIVITY_COMPLETED},
                                                          {"interrupted", QUARANTINE_ACTIVITY_INTERRUPTED}};
    return states;
}

// Searches the map by value; a state it does not know is shown as its number.
std::string StateName(int32_t state) {
    for (const auto& [name, value] : States()) {
        if (value == state) {
            return name;
        }
    }
    return std::to_string(state);
}

std::string RunTypeName(int32_t runType) {
    return runType == QUARANTINE_RUN_INTERNAL ? "internal" : runType == QUARANTINE_RUN_REQUESTED ? "requested"
                                                                                                : std::to_string(runType);
}

std::string Text(const char* text) { return text ? text : ""; }

// Callback for report_activities, with `context` pointing to Run's vector. Strings are copied into
// the JSON object, so nothing collected points back into the activity. A missing ID or name
// becomes an empty string, whereas a missing archive, status or progress becomes a JSON null,
// which scripts can tell from an empty value.
void Collect(const _QuarantineActivity* activity, void* context) {
    Json::Value object(Json::objectValue);
    object["activity"] = Text(activity->activity_id);
    object["name"] = Text(activity->name);
    object["timestamp"] = Json::Int64(activity->created_at);
    object["run_type"] = activity->run_type;
    object["run_type_name"] = RunTypeName(activity->run_type);
    object["state"] = activity->state;
    object["state_name"] = StateName(activity->state);
    object["archive"] = activity->archive_id ? Json::Value(activity->archive_id) : Json::Value();
    object["status"] = activity->status ? Json::Value(*activity->status) : Json::Value();
    object["status_name"] = activity->status_name ? Json::Value(activity->status_name) : Json::Value();
    object["status_message"] = activity->status_message ? Json::Value(activity->status_message) : Json::Value();
    if (activity->progress) {
        object["progress"]["current"] = Json::UInt64(activity->progress->current);
        object["progress"]["total"] = Json::UInt64(activity->progress->total);
    } else {
        // The key is kept with a null, which TableRow tells from real progress by isObject().
        object["progress"] = Json::Value();
    }
    static_cast<std::vector<Json::Value>*>(context)->push_back(object);
}

// On a terminal the short forms of IDs and times; elsewhere whole values, for scripts.
std::vector<std::string> TableRow(const Json::Value& activity, bool terminal) {
    // Cuts before escaping, so that the cut cannot split an escape sequence. An ID shorter than
    // the limit stays whole.
    const auto id = [terminal](const std::string& whole) {
        return EscapedText(terminal ? whole.substr(0, SHORT_ID_LENGTH) : whole);
    };
    // Each kind of task counts its progress on a scale of its own: a share is what compares.
    std::string progress = "-";
    const uint64_t total = activity["progress"].isObject() ? activity["progress"]["total"].asUInt64() : 0;
    // A total of zero keeps the "-" and is never divided by.
    if (total != 0) {
        // Capped at the total, so 5 of 3 shows 100%. The cast drops the fraction: 2 of 3 shows
        // 66%, and 999 of 1000 shows 99%, not yet 100%.
        const uint64_t current = std::min(activity["progress"]["current"].asUInt64(), total);
        progress = std::to_string(static_cast<unsigned>(100.0L * static_cast<long double>(current) /
                                                        static_cast<long double>(total))) +
                   "%";
    }
    std::string status = activity["status_name"].isString() ? activity["status_name"].asString() : "-";
    // A success's message is "success": the name says it all.
    if (activity["status_message"].isString() && !activity["status_message"].asString().empty() &&
        activity["status"].asInt() != QUARANTINE_STATUS_SUCCESS) {
        status += ": " + EscapedText(activity["status_message"].asString());
    }
    const int64_t created = activity["timestamp"].asInt64();
    // The order of the cells must match the header in Run.
    return {id(activity["activity"].asString()),
            EscapedText(activity["name"].asString()),
            terminal ? LocalShortTime(created) : LocalIsoTime(created),
            StateName(activity["state"].asInt()),
            activity["run_type"].asInt() == QUARANTINE_RUN_INTERNAL ? "internal" : "requested",
            activity["archive"].isString() ? id(activity["archive"].asString()) : "-",
            progress,
            status};
}

int Run(Session& session, const Options& options) {
    // Borrows the strings of options.ids, which stay unchanged during the query.
    std::vector<const char*> ids;
    for (const std::string& id : options.ids) {
        ids.push_back(id.c_str());
    }
    // Any value outside the states means any state.
    const int32_t state = options.state.empty() ? -1 : States().at(options.state);
    const _QuarantineActivityQueryParameters parameters{ids.empty() ? nullptr : ids.data(),
                                                        static_cast<int32_t>(ids.size()), state};
    std::vector<Json::Value> activities;
    _QuarantineIssue* issue = nullptr;
    session.quarantine.report_activities(&session.quarantine, &parameters, &Collect, &activities, &issue);
    // A failed query prints the issue alone, even if some activities were already collected.
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        PrintIssue("activities", *failed);
        return EXIT_SOME_FAILED;
    }
    // The query filters from "posted" on only; "created" it takes for any state.
    if (state >= 0) {
        // Must come before the paging, so that --offset and --limit count matching activities
        // only.
        activities.erase(std::remove_if(activities.begin(), activities.end(),
                                        [state](const Json::Value& activity) { return activity["state"].asInt() != state; }),
                         activities.end());
    }
    // The add-on reports every activity at once: the page is cut here.
    const size_t limit = options.all || options.limit == 0 ? activities.size() : options.limit;
    // Both ends are clamped to the list. Of 120 activities, offset 100 with limit 50 gives first
    // 100 and end 100 + min(50, 20) = 120, with no more to follow. Offset 500 gives first and end
    // 120, an empty page. Taking the minimum with what remains also keeps the sum from
    // overflowing.
    const size_t first = std::min<size_t>(options.offset, activities.size());
    const size_t end = first + std::min(limit, activities.size() - first);
    const bool more = end < activities.size();
    if (session.options.json) {
        // One result for each activity, not one array; an empty page prints none.
        for (size_t index = first; index < end; ++index) {
            PrintResult(session.options, activities[index], std::string());
        }
    } else if (first < end) {
        // Zero columns stands for output that is not a terminal, so it also selects whole IDs and
        // times in TableRow.
        const unsigned columns = CurrentOutput().OutColumns();
        std::vector<std::string> header = {"ACTIVITY", "NAME", "CREATED", "STATE", "RUN", "ARCHIVE", "DONE", "STATUS"};
        std::vector<std::vector<std::string>> rows;
        bool internal = false;
        for (size_t index = first; index < end; ++index) {
            rows.push_back(TableRow(activities[index], columns != 0));
            // Looks at the printed page only, so the run column can come and go between pages.
            internal = internal || activities[index]["run_type"].asInt() == QUARANTINE_RUN_INTERNAL;
        }
        // A terminal is narrow: the run type only when some activity is not a requested one.
        if (columns != 0 && !internal) {
            // Header and rows lose the same column together, or the cells would stand under the
            // wrong titles.
            header.erase(header.begin() + RUN_COLUMN);
            for (auto& row : rows) {
                row.erase(row.begin() + RUN_COLUMN);
            }
        }
        // The status, then the name, give way to fit a terminal's width.
        PrintResult(session.options, Json::Value(), AlignedTable(header, rows, columns, {header.size() - 1, 1}));
    }
    // `end` is the index of the first activity not shown, hence the next offset: after the first
    // 50 of 120 the note says --offset 50.
    if (more) {
        PrintNote(session.options, "more activities follow: --offset " + std::to_string(end) +
                                       " for the next page, --all for every one");
    }
    return EXIT_ALL_DONE;
}

}  // namespace

// The options are shared with the callback because parsing and running happen after this function
// returns.
void AddActivitiesCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("activities", "Print the add-on's activities (its tasks and their ends)",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("--state", options->state, "only activities in this state")
        ->check(CLI::IsMember({"created", "posted", "running", "completed", "interrupted"}));
    command->add_option("ID", options->ids, "only these activity (request) IDs");
    // Kept so that --all can exclude it: giving both is a usage error, and neither silently wins.
    CLI::Option* limit =
        command->add_option("--limit", options->limit, "at most N activities (0: all)")->capture_default_str();
    command->add_flag("--all", options->all, "every activity, not a page")->excludes(limit);
    command->add_option("--offset", options->offset, "skip the first N activities");
}

}  // namespace QuarantineCtl
