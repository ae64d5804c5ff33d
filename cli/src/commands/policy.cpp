/*
 * Applies, revokes or shows the quarantine policy, each through a subcommand with its own Run
 * function. Apply and revoke both go through ApplyAndNotePolicy, where an empty optional stands
 * for revoking. Show reads back the note kept for the state directory and does not ask the add-on.
 * The retention and cleanset durations are checked while the command line is parsed, and RunApply
 * relies on that.
 */
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/policy_note.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

// The policy fields are cast to uint32_t, so this bound is what keeps the casts from losing bits.
// The longest whole number of days that fits is 49710d, which is 4294944000 s; 49711d is refused.
constexpr uint64_t MAX_POLICY_SECONDS = std::numeric_limits<uint32_t>::max();

struct Options {
    std::string name;
    std::string retention;
    std::string cleanset;
};

// A CLI11 check of a duration the policy record can hold.
std::string CheckDuration(const std::string& text) {
    // CLI11 takes an empty string as acceptance and any other as the error message to show.
    return ParseDuration(text, MAX_POLICY_SECONDS) ? std::string()
                                                    : "not a duration (30d, 12h, 90m, 3600s) up to " +
                                                          std::to_string(MAX_POLICY_SECONDS) + " s: " + text;
}

int RunApply(Session& session, const Options& options) {
    // The parse results are dereferenced without a test because both options are required and have
    // passed CheckDuration with the same maximum. A new caller, or an option made optional, would
    // need its own test here. A retention of 30d is stored as 2592000.
    const PolicySettings policy{options.name,
                                static_cast<uint32_t>(*ParseDuration(options.retention, MAX_POLICY_SECONDS)),
                                static_cast<uint32_t>(*ParseDuration(options.cleanset, MAX_POLICY_SECONDS))};
    if (const std::optional<Issue> failed = ApplyAndNotePolicy(session, policy)) {
        PrintIssue("policy " + options.name, *failed);
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["applied"] = true;
    result["policy"] = policy.name;
    result["retention"] = policy.retention;
    result["cleanset"] = policy.cleanset;
    PrintResult(session.options, result,
                "applied the policy '" + EscapedText(policy.name) + "': archives are kept " +
                    FormatDuration(policy.retention) + ", restored files are not quarantined again for " +
                    FormatDuration(policy.cleanset) + "\n");
    return EXIT_ALL_DONE;
}

int RunRevoke(Session& session) {
    // No policy given means revoke; the same call serves RunApply, so both leave a note for
    // RunShow to find.
    if (const std::optional<Issue> failed = ApplyAndNotePolicy(session, std::nullopt)) {
        PrintIssue("policy", *failed);
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["applied"] = false;
    PrintResult(session.options, result, "revoked the applied policy\n");
    return EXIT_ALL_DONE;
}

// The tables cannot read the applied policy back: this is what this tool last applied or
// revoked on the state directory.
int RunShow(Session& session) {
    std::optional<PolicyNote> note;
    // A note that cannot be read is an error of its own, kept apart from the case of no note at
    // all, which is a valid answer below.
    try {
        note = NotedPolicy(session.home);
    } catch (const std::runtime_error& damaged) {
        PrintError(damaged.what());
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["source"] = "the last policy quarantinectl applied or revoked on this state directory";
    // The "applied" field has three values: null when there is no note, false when the last act
    // was a revocation, and true when a policy was applied. Not knowing counts as a successful
    // run, so scripts must look at the field and not at the exit status.
    if (!note) {
        result["applied"] = Json::Value();
        PrintResult(session.options, result,
                    "unknown: quarantinectl never applied or revoked a policy on this state directory, and the "
                    "add-on cannot tell which one is applied\n");
        return EXIT_ALL_DONE;
    }
    result["applied"] = note->applied.has_value();
    result["timestamp"] = Json::Int64(note->time);
    std::string text;
    // The note's time is when the policy was applied or when it was revoked, depending on this
    // branch; in JSON it is "timestamp" in both cases, while the text labels it "applied" or
    // "revoked".
    if (const std::optional<PolicySettings>& policy = note->applied) {
        result["policy"] = policy->name;
        result["retention"] = policy->retention;
        result["cleanset"] = policy->cleanset;
        text = KeyValueLines({{"policy", EscapedText(policy->name)},
                              {"retention", FormatDuration(policy->retention)},
                              {"cleanset", FormatDuration(policy->cleanset)},
                              {"applied", LocalIsoTime(note->time)}});
    } else {
        text = KeyValueLines({{"policy", "none (revoked)"}, {"revoked", LocalIsoTime(note->time)}});
    }
    PrintResult(session.options, result,
                text + "(as quarantinectl last set it; the add-on cannot report its applied policy)\n");
    return EXIT_ALL_DONE;
}

}  // namespace

void AddPolicyCommand(CommandSet& commands) {
    // Only the apply subcommand captures these options, and its callback keeps them alive for
    // CLI11 to fill after this function returns. Revoke and show take no options and are plain
    // functions.
    auto options = std::make_shared<Options>();
    CLI::App* policy = commands.Add("policy", "Apply, revoke or show the quarantine policy", {});
    policy->require_subcommand(1);
    CLI::App* apply = commands.Add("apply", "Apply the policy NAME to every new archive",
                                   [options](Session& session) { return RunApply(session, *options); }, policy);
    apply->add_option("NAME", options->name, "the policy's name, recorded with each archive")->required();
    apply->add_option("--retention", options->retention, "how long an archive is kept (30d, 12h, 90m, 3600s)")
        ->required()
        ->check(CheckDuration);
    apply->add_option("--cleanset", options->cleanset,
                      "how long a restored file is not quarantined again (30d, 12h, 90m, 3600s)")
        ->required()
        ->check(CheckDuration);
    commands.Add("revoke", "Revoke the applied policy: no file is quarantined until one is applied", &RunRevoke,
                 policy);
    commands.Add("show", "Show the policy quarantinectl last applied on this state directory", &RunShow, policy);
}

}  // namespace QuarantineCtl
