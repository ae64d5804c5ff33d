#include "cli/daemon_mode.h"

#include "cli/command_service.h"
#include "cli/issue.h"
#include "cli/output.h"
#include "cli/policy_note.h"
#include "cli/service_protocol.h"
#include "cli/state_home.h"
#include "cli/text_format.h"
#include "common/uuid.h"

namespace QuarantineCtl {

Host::Config DaemonHostConfigFor(const std::string& home) {
    Host::Config config = HostConfigFor(home);
    Host::ConfigureServiceAutorun(config, home);
    return config;
}

namespace {

// Requests dropped for the service are refused while no policy is applied, and the tables
// cannot read the policy back: a post of a request with an empty path is refused for the
// missing policy before the path is looked at (and is recorded as a refused post).
void ApplyDefaultPolicyIfNone(Session& session) {
    const _PerformQuarantineRequest probe{"", "", nullptr, nullptr, 0, nullptr, 0};
    _QuarantineIssue* issue = nullptr;
    const std::string requestID = Common::NewUuidAsStringLower();
    session.quarantine.post_task_to_perform_quarantine(&session.quarantine, &probe, requestID.c_str(), &issue);
    const std::optional<Issue> refused = TakeIssue(issue);
    if (!refused || !IsPolicyNotApplied(*refused)) {
        return;
    }
    const PolicySettings policy = DefaultPolicy();
    if (const std::optional<Issue> failed = ApplyAndNotePolicy(session, policy)) {
        PrintIssue("default policy", *failed);
        return;
    }
    PrintNote(session.options, "applied the default policy '" + policy.name + "' (archives are kept " +
                                   FormatDuration(policy.retention) + ")");
}

}  // namespace

void RunDaemon(Session& session, CommandService& commands, Host::ServiceSignals& signals,
               const std::function<void()>& preStop) {
    ApplyDefaultPolicyIfNone(session);
    commands.Serve(session);
    PrintNote(session.options, "serving; requests are read from '" + session.home + "/" +
                                   Host::SERVICE_DROP_DIRECTORY + "', commands from '" +
                                   ServiceSocketPath(session.home) + "'");
    const Host::QuarantineTables tables{&session.quarantine, &session.lower, &session.cleanset,
                                        &session.sampleUpload};
    Host::ServeUntilStopped(tables, signals, [&session](const std::string& line) { PrintNote(session.options, line); });
    preStop();
    commands.Stop();
}

}  // namespace QuarantineCtl
