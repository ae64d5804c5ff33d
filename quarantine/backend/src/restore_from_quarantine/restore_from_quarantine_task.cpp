/*
 * Carries out one restore, from the stored request text to the deletion of the archive's zip.
 * Perform parses the text, runs Restore and turns what it throws into a TaskResult. Restore checks
 * the zip and the destination, writes the file, and only then changes the records and deletes the
 * zip. That order matters: a refusal, cancel or error up to the end of the write leaves the
 * archive and its record as they were, so the restore can be asked for again.
 */
#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "common/os_time.h"
#include "log_levels.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/quarantine_core.h"
#include "quarantine/status/error_codes.h"
#include "restore_from_quarantine/restore_from_quarantine.h"
#include "restore_from_quarantine/restore_from_quarantine_request.h"
#include "task_framework/progress_report.h"

namespace Quarantine {
namespace {

// The path is where the file was restored to, which may differ from its original place. The
// digests are those recorded in the archive; they are not computed again from the restored file.
CleansetStorageEntry CleansetEntryFor(const std::string& destination, const Core::ArchiveInfo& info) {
    CleansetStorageEntry entry;
    entry.path = destination;
    entry.md5 = info.md5;
    entry.sha1 = info.sha1;
    entry.sha256 = info.sha256;
    entry.timestamp = Common::TimeNowUtc().seconds;
    // Clamped before the cast, because a larger unsigned value would turn negative:
    // 9223372036854775808 becomes 9223372036854775807.
    entry.ttl = static_cast<int64_t>(
        std::min<uint64_t>(info.cleanset, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    return entry;
}

}  // namespace

// archiveIDValue_ is made from the member archiveID_, since the parameter has been moved from;
// archiveID_ must therefore be declared before it in the class.
RestoreFromQuarantineTask::RestoreFromQuarantineTask(std::string taskID, std::string archiveID,
                                                     std::string requestText,
                                                     RestoreFromQuarantineEnvironment environment)
    : taskID_(std::move(taskID)),
      archiveID_(std::move(archiveID)),
      requestText_(std::move(requestText)),
      environment_(std::move(environment)),
      archiveIDValue_(archiveID_) {}

const std::string& RestoreFromQuarantineTask::Describe() const {
    static const std::string name = RestoreFromQuarantineTaskFactory::TAG_ACTIVITY_NAME;
    return name;
}

TaskResult RestoreFromQuarantineTask::Perform(TaskContext& context) {
    StoredRestoreRequest request;
    try {
        // Parsed in a try block of its own: a malformed stored text ends as ErrorInternal whatever
        // status its error carries, while errors from Restore keep theirs.
        request = ParseStoredRestoreRequest(requestText_);
    } catch (const Common::Error& error) {
        return {StatusCode::ErrorInternal, error};
    }
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    try {
        // A cancel request surfaces here as CancelError, thrown by TaskProgress while the file is
        // being written.
        result = Restore(context, request);
    } catch (const CancelError&) {
        result = context.MakeCancelError();
    } catch (const Common::Error& error) {
        result = {GetStatusCode(error), error};
    }
    return result;
}

TaskResult RestoreFromQuarantineTask::Restore(TaskContext& context, const StoredRestoreRequest& request) {
    // Held in a named object to the end of the method, so that the lock covers everything from the
    // check for the zip to its deletion.
    const auto archiveQueue = context.LockTaskQueueByArchiveID(archiveID_);
    const std::string zip = ArchiveZipPath(environment_.archiveDirectory, archiveID_);
    // The file on disk decides. The recorded state is asked for only to explain why the zip is
    // missing.
    if (!Common::FileExist(zip)) {
        const ArchiveState state = environment_.archiveState(archiveID_);
        // Exactly the states for which RefusalForClosedArchive has a refusal of its own, so the
        // dereference below finds a value. A missing zip in another state is reported as an
        // unknown archive.
        if (state == ArchiveState::Restored || state == ArchiveState::Deleted ||
            state == ArchiveState::DeletedByRetention) {
            return *RefusalForClosedArchive(archiveID_, state);
        }
        return UnknownArchiveRefusal(archiveID_);
    }
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(zip);
    // Checked again: the archive, and the directories on the way, may have changed since the
    // request was validated. The driver manager holds to the same rules when it writes.
    const std::string directory = request.location ? *request.location : Core::OriginalLocation(info);
    const std::string destination = RestoreDestination(directory, info);
    if (std::optional<TaskResult> refusal = RefusalForDestination(directory, destination, environment_.ownPaths)) {
        return *refusal;
    }
    Core::RestoreOptions options;
    // The request names what to leave out and the option what to restore, hence the negation.
    options.extendedAttributes = !request.withoutExtendedAttributes;
    TaskProgress progress(context);
    Core::OpenFileForRestore(zip, environment_.archivePassword, options, destination, progress,
                             environment_.fileSystem, environment_.errorDecorator, *environment_.restoreOperator)
        ->Restore();
    context.Log(LOG_INFO, "Archived sample has been restored to '" + destination + "'");

    const CleansetStorageEntry entry = CleansetEntryFor(destination, info);
    // Outside the try block below: if this throws, the zip is not deleted and Perform reports the
    // error, although the file has been written.
    environment_.forgetArchive(archiveID_);
    // The archive is recorded as restored now: it must go even when the cleanset refuses the
    // entry, or the next start would take the file for an archive that lost its record.
    try {
        environment_.addCleansetEntry(entry);
    } catch (const Common::Error& error) {
        context.Log(LOG_ERROR, "Can't add cleanset entry: " + error.ToCompactString());
    } catch (const std::exception& error) {
        context.Log(LOG_ERROR, std::string("Can't add cleanset entry: ") + error.what());
    }
    Common::DeleteFileIfExist(zip);
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
