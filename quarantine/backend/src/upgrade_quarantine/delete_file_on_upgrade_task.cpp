#include <optional>
#include <utility>

#include "common/string_utils.h"
#include "dot_file.h"
#include "upgrade_quarantine.h"

namespace Quarantine {

DeleteFileOnUpgradeTask::DeleteFileOnUpgradeTask(std::string taskID, std::string path, DotFileIdentity identity,
                                                 bool attributeFlag, std::string archiveID,
                                                 std::shared_ptr<const UpgradeEnvironment> environment,
                                                 std::shared_ptr<ImpersonationAPI::UserIdentity> user)
    : taskID_(std::move(taskID)),
      path_(std::move(path)),
      identity_(identity),
      attributeFlag_(attributeFlag),
      archiveID_(std::move(archiveID)),
      environment_(std::move(environment)),
      user_(std::move(user)) {}

const std::string& DeleteFileOnUpgradeTask::Describe() const {
    static const std::string name = "RMFILE-ON-UPGRADE";
    return name;
}

TaskResult DeleteFileOnUpgradeTask::Perform(TaskContext& context) {
    DeleteFileHints hints;
    hints.attributeFlag = attributeFlag_;
    // The identities of this platform carry no flags that would grant administration.
    hints.admin = !user_;
    std::unique_ptr<Core::SecurityContext> delegate;
    if (user_) {
        delegate = std::make_unique<Core::SecurityContextDelegate>(user_);
    }
    Core::SecurityContext& security = delegate ? *delegate : *environment_->backupOperator;
    const std::string prefix =
        Common::FormatString(hints.admin ? "[delete file forcibly(admin=1): '%s'] " : "[delete file forcibly(admin=0): '%s'] ",
                             path_.c_str());
    std::optional<VerifiedPlaceholder> placeholder;
    try {
        // The upgrade checked the file a while ago: whatever took its place since is not ours.
        Core::RunImpersonated(security, [&] { placeholder.emplace(VerifyPlaceholder(path_, identity_)); });
    } catch (const Common::Error& error) {
        return {GetStatusCode(error), error};
    }
    TerminateProcessNullListener listener;
    environment_->fileDeleter.DeleteFileForcibly(
        placeholder->DeletionPath(), hints, security, listener,
        [&context, &prefix](int level, const std::string& text) { context.Log(level, prefix + text); });
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
