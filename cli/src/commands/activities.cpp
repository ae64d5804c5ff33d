#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

struct Options {
    std::string state;
    std::vector<std::string> ids;
};

const std::map<std::string, int32_t>& States() {
    static const std::map<std::string, int32_t> states = {{"created", QUARANTINE_ACTIVITY_CREATED},
                                                          {"posted", QUARANTINE_ACTIVITY_POSTED},
                                                          {"running", QUARANTINE_ACTIVITY_RUNNING},
                                                          {"completed", QUARANTINE_ACTIVITY_COMPLETED},
                                                          {"interrupted", QUARANTINE_ACTIVITY_INTERRUPTED}};
    return states;
}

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
        object["progress"] = Json::Value();
    }
    static_cast<std::vector<Json::Value>*>(context)->push_back(object);
}

std::vector<std::string> TableRow(const Json::Value& activity) {
    // Each kind of task counts its progress on a scale of its own: a share is what compares.
    std::string progress = "-";
    const uint64_t total = activity["progress"].isObject() ? activity["progress"]["total"].asUInt64() : 0;
    if (total != 0) {
        const uint64_t current = std::min(activity["progress"]["current"].asUInt64(), total);
        progress = std::to_string(static_cast<unsigned>(100.0L * static_cast<long double>(current) /
                                                        static_cast<long double>(total))) +
                   "%";
    }
    std::string status = activity["status_name"].isString() ? activity["status_name"].asString() : "-";
    if (activity["status_message"].isString() && !activity["status_message"].asString().empty()) {
        status += ": " + EscapedText(activity["status_message"].asString());
    }
    return {EscapedText(activity["activity"].asString()),
            EscapedText(activity["name"].asString()),
            LocalIsoTime(activity["timestamp"].asInt64()),
            StateName(activity["state"].asInt()),
            activity["run_type"].asInt() == QUARANTINE_RUN_INTERNAL ? "internal" : "requested",
            activity["archive"].isString() ? EscapedText(activity["archive"].asString()) : "-",
            progress,
            status};
}

int Run(Session& session, const Options& options) {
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
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        PrintIssue("activities", *failed);
        return EXIT_SOME_FAILED;
    }
    // The query filters from "posted" on only; "created" it takes for any state.
    if (state >= 0) {
        activities.erase(std::remove_if(activities.begin(), activities.end(),
                                        [state](const Json::Value& activity) { return activity["state"].asInt() != state; }),
                         activities.end());
    }
    if (session.options.json) {
        for (const Json::Value& activity : activities) {
            PrintResult(session.options, activity, std::string());
        }
        return EXIT_ALL_DONE;
    }
    std::vector<std::vector<std::string>> rows;
    for (const Json::Value& activity : activities) {
        rows.push_back(TableRow(activity));
    }
    if (!rows.empty()) {
        PrintResult(session.options, Json::Value(),
                    AlignedTable({"ACTIVITY", "NAME", "CREATED", "STATE", "RUN", "ARCHIVE", "PROGRESS", "STATUS"},
                                 rows));
    }
    return EXIT_ALL_DONE;
}

}  // namespace

void AddActivitiesCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add("activities", "Print the add-on's activities (its tasks and their ends)",
                                     [options](Session& session) { return Run(session, *options); });
    command->add_option("--state", options->state, "only activities in this state")
        ->check(CLI::IsMember({"created", "posted", "running", "completed", "interrupted"}));
    command->add_option("ID", options->ids, "only these activity (request) IDs");
}

}  // namespace QuarantineCtl
