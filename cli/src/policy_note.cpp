/*
 * Applies a retention policy through the add-on and keeps a note of it in the home directory, from
 * which it can be told later. ApplyAndNotePolicy() writes the note only after the add-on accepted
 * the policy, and NotedPolicy() reads it back, checking the type of each field it uses. The note
 * is a record for display: nothing here applies a policy from it.
 */
#include "cli/policy_note.h"

#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/os_path.h"
#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

constexpr uint32_t DAY = 24 * 60 * 60;
constexpr char POLICY_NOTE_NAME[] = "policy.json";

void WriteNote(const std::string& home, const Json::Value& note) {
    const std::string path = Common::OsPathJoin(home, POLICY_NOTE_NAME);
    // Written under another name in the same directory and then renamed over the note, so that a
    // reader doesn't open a note still being written.
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << JsonUtils::ToCompactString(note) << "\n";
        if (!file) {
            return;  // only `policy show` loses its answer
        }
    }
    // The block above has closed the stream by now, which hands its buffered text to the file
    // before the rename.
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

// In seconds: 2592000 for retention and 604800 for the cleanset.
PolicySettings DefaultPolicy() { return PolicySettings{"default", 30 * DAY, 7 * DAY}; }

std::optional<Issue> ApplyPolicy(_QuarantineLowerInterface& lower, const std::optional<PolicySettings>& policy) {
    // Starts as null, which TakeIssue() reads as success if the call leaves it alone.
    _QuarantineIssue* issue = nullptr;
    if (policy) {
        // The record borrows the name's characters from `policy`, which outlives the call.
        const _QuarantinePolicy record{policy->name.c_str(), policy->retention, policy->cleanset};
        lower.apply_policy(&lower, &record, &issue);
    } else {
        // No policy is passed as a null record, not as one with empty fields.
        lower.apply_policy(&lower, nullptr, &issue);
    }
    return TakeIssue(issue);
}

std::optional<Issue> ApplyAndNotePolicy(Session& session, const std::optional<PolicySettings>& policy) {
    std::optional<Issue> failed = ApplyPolicy(session.lower, policy);
    if (failed) {
        return failed;
    }
    Json::Value note(Json::objectValue);
    note["applied"] = policy.has_value();
    if (policy) {
        note["name"] = policy->name;
        note["retention"] = policy->retention;
        note["cleanset"] = policy->cleanset;
    }
    note["time"] = Json::Int64(std::time(nullptr));
    WriteNote(session.home, note);
    return std::nullopt;
}

// Nothing when the note can't be opened; throws when it can be but doesn't hold what is expected.
// A note with `applied` left empty records that no policy was applied.
std::optional<PolicyNote> NotedPolicy(const std::string& home) {
    const std::string path = Common::OsPathJoin(home, POLICY_NOTE_NAME);
    std::ifstream file(path);
    if (!file) {
        return std::nullopt;
    }
    const auto damaged = [&path](const std::string& what) {
        return std::runtime_error("the policy note '" + path + "' is damaged: " + what);
    };
    Json::Value note;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!Json::parseFromStream(builder, file, &note, &errors) || !note.isObject()) {
        throw damaged("not a JSON object");
    }
    // A missing key reads as null, so it fails the type check with the same message as a wrong
    // value.
    if (!note["applied"].isBool()) {
        throw damaged("\"applied\" is not true or false");
    }
    if (!note["time"].isInt64()) {
        throw damaged("\"time\" is not a number of seconds");
    }
    PolicyNote read;
    read.time = note["time"].asInt64();
    // Without a policy the note has no further fields, so they are not asked for.
    if (!note["applied"].asBool()) {
        return read;
    }
    if (!note["name"].isString()) {
        throw damaged("\"name\" is not a text");
    }
    for (const char* duration : {"retention", "cleanset"}) {
        // Refuses negative numbers and those from 4294967296 up, so asUInt() below can't throw.
        if (!note[duration].isUInt()) {
            throw damaged(std::string("\"") + duration + "\" is not a number of seconds up to " +
                          std::to_string(std::numeric_limits<uint32_t>::max()));
        }
    }
    read.applied =
        PolicySettings{note["name"].asString(), note["retention"].asUInt(), note["cleanset"].asUInt()};
    return read;
}

}  // namespace QuarantineCtl
