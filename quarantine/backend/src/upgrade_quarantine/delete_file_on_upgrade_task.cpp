#include <optional>
#include <utility>

#include "common/string_utils.h"
#include "dot_file.h"
#include "upgrade_quarantine.h"

namespace Quarantine {

DeleteFileOnUpgradeTask::DeleteFileOnUpgradeTask(std::string taskID, PendingPlaceholder placeholder,
                                                 std::shared_ptr<const UpgradeEnvironment> environment,
                                                 std::shared_ptr<ImpersonationAPI::UserIdentity> user)
    : taskID_(std::move(taskID)),
      placeholder_(std::move(placeholder)),
      archiveID_(placeholder_.archiveID),
      environment_(std::move(environment)),
      user_(std::move(user)) {}

const std::string& DeleteFileOnUpgradeTask::Describe() const {
    static const std::string name = "RMFILE-ON-UPGRADE";
    return name;
}

TaskResult DeleteFileOnUpgradeTask::Perform(TaskContext& context) {
    DeleteFileHints hints;
    hints.attributeFlag = placeholder_.attributeFlag;
    // The identities of this platform carry no flags that would grant administration.
    hints.admin = !user_;
    std::unique_ptr<Core::SecurityContext> delegate;
    if (user_) {
        delegate = std::make_unique<Core::SecurityContextDelegate>(user_);
    }
    Core::SecurityContext& security = delegate ? *delegate : *environment_->backupOperator;
    const std::string prefix =
        Common::FormatString(hints.admin ? "[delete file forcibly(admin=1): '%s'] " : "[delete file forcibly(admin=0): '%s'] ",
                             placeholder_.path.c_str());
    std::optional<VerifiedPlaceholder> verified;
    try {
        // The upgrade checked the file a while ago: whatever took its place since is not ours.
        Core::RunImpersonated(security,
                              [&] { verified.emplace(VerifyPlaceholder(placeholder_.path, placeholder_.identity)); });
    } catch (const Common::Error& error) {
        const StatusCode status = GetStatusCode(error);
        if (status == StatusCode::ErrorNotFound || status == StatusCode::ErrorConflict) {
            // Gone or replaced: nothing is left that this deletion may ever remove.
            environment_->placeholders.forget(placeholder_.archiveID);
        }
        return {status, error};
    }
    TerminateProcessNullListener listener;
    environment_->fileDeleter.DeleteFileForcibly(
        verified->DeletionPath(), hints, security, listener,
        [&context, &prefix](int level, const std::string& text) { context.Log(level, prefix + text); });
    environment_->placeholders.forget(placeholder_.archiveID);
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
