/*
 * Answers backend calls without doing any work: no task is queued, no argument is used and no
 * callback is run. Operations that can't return a StatusResult log an error to the host through
 * logger_ and give back a fixed value if they return one. Those that return a StatusResult fail
 * with ErrorInternal and log nothing, and LaunchTask does both.
 */
#include "quarantine/crtti/null_backend.h"

#include "quarantine/crtti/host_log.h"

namespace Quarantine {
namespace {

// For "ApplyPolicy" the text is: Off-cycle 'ApplyPolicy' call.
std::string OffCycleText(const char* operation) { return std::string("Off-cycle '") + operation + "' call"; }

}  // namespace

// The 0 is fixed, so the log line is the only trace that nothing was launched.
int32_t NullBackend::LaunchMaintenance() {
    ReportCall("LaunchMaintenance");
    return 0;
}

void NullBackend::ApplyPolicy(const PolicyConfig&) { ReportCall("ApplyPolicy"); }

void NullBackend::RevokePolicy() { ReportCall("RevokePolicy"); }

void NullBackend::ScheduleDeferredTasks() { ReportCall("ScheduleDeferredTasks"); }

void NullBackend::UpdateUploadConstraints(const UploadConstraintsConfiguration&) {
    ReportCall("UpdateUploadConstraints");
}

// The error reaches the caller in the result alone; a caller that drops the result loses it.
StatusResult NullBackend::PostTaskToGenerateUpload(const std::string&, const GenerateUploadRequest&) {
    return MakeBackendNotReadyError("PostTaskToGenerateUpload");
}

StatusResult NullBackend::PostTaskToPerformQuarantine(const std::string&, const PerformRequest&) {
    return MakeBackendNotReadyError("PostTaskToPerformQuarantine");
}

StatusResult NullBackend::PostTaskToRestoreFromQuarantine(const std::string&, const RestoreRequest&) {
    return MakeBackendNotReadyError("PostTaskToRestoreFromQuarantine");
}

StatusResult NullBackend::PostTaskToDeleteFromQuarantine(const std::string&, const DeleteRequest&) {
    return MakeBackendNotReadyError("PostTaskToDeleteFromQuarantine");
}

StatusResult NullBackend::AbortPostedTask(const std::string&, const std::string&) {
    return MakeBackendNotReadyError("AbortPostedTask");
}

// The completion is never called, so a caller must go by the returned status and not wait for it.
LaunchResult NullBackend::LaunchTask(const std::string&, std::shared_ptr<AsyncCompletion>) {
    return ReportAsyncCall("LaunchTask");
}

// With the callback never run, the caller sees the same as for an empty listing; only the host log
// tells them apart.
void NullBackend::ListArchives(const QueryParameters&, const ArchiveInfoCallback&) {
    ReportCall("ListArchives");
}

void NullBackend::ReportArchiveInfo(const std::string&, const ArchiveInfoCallback&) {
    ReportCall("ReportArchiveInfo");
}

void NullBackend::ReportActivities(const ActivityQueryParameters&, const ActivityCallback&) {
    ReportCall("ReportActivities");
}

uint32_t NullBackend::GetStatistics() {
    ReportCall("GetStatistics");
    return 0;
}

void NullBackend::AddCleansetEntry(const CleansetStorageEntry&) { ReportCall("AddCleansetEntry"); }

// The answer is -1 whatever the request holds; as it is nonzero, a plain truth test would read it
// as a yes.
int32_t NullBackend::IsFileRestoredFromQuarantine(const CleansetStatusRequest&) {
    ReportCall("IsFileRestoredFromQuarantine");
    return -1;
}

void NullBackend::ReportCall(const char* operation) {
    LogToHost(logger_, CRTTI_LOG_ERROR, OffCycleText(operation));
}

StatusResult NullBackend::MakeBackendNotReadyError(const char* operation) {
    return StatusResult{StatusCode::ErrorInternal,
                        COMMON_LOGIC_ERROR(std::string(operation) + ": backend not ready")};
}

// One text serves both the log line and the returned error, so the two can be matched.
LaunchResult NullBackend::ReportAsyncCall(const char* operation) {
    const std::string text = OffCycleText(operation);
    LogToHost(logger_, CRTTI_LOG_ERROR, text);
    return LaunchResult{{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR(text)}, nullptr};
}

}  // namespace Quarantine
