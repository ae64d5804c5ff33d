/*
 * Turns host calls into backend requests: work is posted under an identifier, and a later call
 * with that identifier aborts or launches it. The posting methods and UploadArchive go through
 * Post, which folds refusals and exceptions into 0 plus an issue. The launching methods share
 * LaunchTask, which wraps the caller's handler in a completion and hands the task back as a
 * counted record. AbortPostedTask returns nothing, so its issue is the only sign of a refusal.
 */
#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "completion_handler.h"
#include "crtti_task.h"
#include "issue_wrapper.h"
#include "quarantine/backend/data_bus.h"
#include "quarantine/crtti/component.h"
#include "record_conversions.h"

// Posting, aborting and launching requests, and offering archives for upload, for host callers.
namespace Quarantine {
namespace {

constexpr char REQUEST_ID[] = "request identifier";
constexpr char ARCHIVE_ID[] = "archive identifier";

// Runs post (the identifier, required as `what`) -> StatusResult: 1 for a posted request, 0
// with an issue for a refused one or for anything thrown.
template <typename PostFunction>
int32_t Post(const char* id, const char* what, _QuarantineIssue** issue, PostFunction post) noexcept {
    try {
        // The identifier is checked before post runs, so when identifier and request are both bad
        // the issue is about the identifier, and the backend is not called.
        const StatusResult result = post(RequiredText(id, what));
        if (result.status == StatusCode::Success) {
            return 1;
        }
        HandOutIssue(issue, result.status, result.error);
        return 0;
    } catch (...) {
        HandOutCaughtIssue(issue);
        return 0;
    }
}

}  // namespace

int32_t QuarantineComponent::PostTaskToPerformQuarantine(const _PerformQuarantineRequest* request,
                                                         const char* requestID, _QuarantineIssue** issue) noexcept {
    // Capturing by reference holds because Post runs the lambda before it returns. The request is
    // converted inside the lambda so that a conversion error lands in Post's catch block.
    return Post(requestID, REQUEST_ID, issue, [&](const std::string& id) {
        return backend_->PostTaskToPerformQuarantine(id, ToPerformRequest(request));
    });
}

int32_t QuarantineComponent::PostTaskToRestoreFromQuarantine(const _RestoreFromQuarantineRequest* request,
                                                             const char* requestID,
                                                             _QuarantineIssue** issue) noexcept {
    return Post(requestID, REQUEST_ID, issue, [&](const std::string& id) {
        return backend_->PostTaskToRestoreFromQuarantine(id, ToRestoreRequest(request));
    });
}

int32_t QuarantineComponent::PostTaskToDeleteFromQuarantine(const _DeleteFromQuarantineRequest* request,
                                                            const char* requestID,
                                                            _QuarantineIssue** issue) noexcept {
    return Post(requestID, REQUEST_ID, issue, [&](const std::string& id) {
        return backend_->PostTaskToDeleteFromQuarantine(id, ToDeleteRequest(request));
    });
}

void QuarantineComponent::AbortPostedTask(const char* requestID, const char* reason,
                                          _QuarantineIssue** issue) noexcept {
    try {
        // Only the identifier is required; a null reason goes on as empty text.
        const StatusResult result =
            backend_->AbortPostedTask(RequiredText(requestID, REQUEST_ID), reason ? reason : "");
        if (issue) {
            *issue = nullptr;
        }
        if (result.status != StatusCode::Success) {
            HandOutIssue(issue, result.status, result.error);
        }
    } catch (...) {
        HandOutCaughtIssue(issue);
    }
}

template <typename Completion, typename Handler>
int32_t QuarantineComponent::LaunchTask(const char* requestID, Handler* handler, _QuarantineTask** task,
                                        _QuarantineIssue** issue) noexcept {
    // Nulled before anything can fail, because the catch block below reads *task to decide whether
    // there is a record to release.
    if (task) {
        *task = nullptr;
    }
    if (issue) {
        *issue = nullptr;
    }
    try {
        const std::string id = RequiredText(requestID, REQUEST_ID);
        // The backend keeps the completion, and with it the caller's handler, for the task's life.
        LaunchResult launched = backend_->LaunchTask(id, std::make_shared<Completion>(handler));
        // Create returns a record with one reference, which becomes the caller's. A caller that
        // passed no task slot gets no record, and the action held here is let go when the call
        // returns.
        if (task && launched.action) {
            *task = CrttiTask::Create(std::move(launched.action));
        }
        if (launched.status != StatusCode::Success) {
            HandOutIssue(issue, launched.status, launched.error);
            return 0;
        }
        return 1;
    } catch (...) {
        // Needed for a throw after Create, when the record is already in the caller's slot. Its
        // single reference is dropped, 1 to 0, which deletes the record, and the slot is nulled so
        // that the caller gets 0 together with no task.
        if (task && *task) {
            (*task)->release(*task);
            *task = nullptr;
        }
        HandOutCaughtIssue(issue);
        return 0;
    }
}

int32_t QuarantineComponent::LaunchTaskToPerformQuarantine(const char* requestID,
                                                           _PerformQuarantineActionHandler* handler,
                                                           _QuarantineTask** task, _QuarantineIssue** issue) noexcept {
    // Completion is named here and Handler is deduced from the argument. This completion also
    // forwards progress and terminated processes; the restore one forwards progress, the delete
    // one just the end.
    return LaunchTask<CrttiPerformQuarantineActionHandler>(requestID, handler, task, issue);
}

int32_t QuarantineComponent::LaunchTaskToRestoreFromQuarantine(const char* requestID,
                                                               _RestoreFromQuarantineActionHandler* handler,
                                                               _QuarantineTask** task,
                                                               _QuarantineIssue** issue) noexcept {
    return LaunchTask<CrttiRestoreFromQuarantineActionHandler>(requestID, handler, task, issue);
}

int32_t QuarantineComponent::LaunchTaskToDeleteFromQuarantine(const char* requestID,
                                                              _DeleteFromQuarantineActionHandler* handler,
                                                              _QuarantineTask** task,
                                                              _QuarantineIssue** issue) noexcept {
    return LaunchTask<CrttiDeleteFromQuarantineActionHandler>(requestID, handler, task, issue);
}

int32_t QuarantineComponent::UploadArchive(const char* archiveID, const char* clientID, char* activityID,
                                           _QuarantineIssue** issue) noexcept {
    if (activityID) {
        activityID[0] = '\0';
    }
    return Post(archiveID, ARCHIVE_ID, issue, [&](const std::string& id) {
        // Checked before posting: an upload whose identifier cannot be handed out could not be followed.
        if (!activityID) {
            throw SetStatusCode(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("No activity identifier buffer"));
        }
        std::string posted;
        // A null and an empty client identifier mean the same: none given.
        const std::optional<std::string> given =
            clientID && clientID[0] != '\0' ? std::optional<std::string>(clientID) : std::nullopt;
        const StatusResult result =
            PostArchiveUpload(*backend_, ArchiveIdentifier(id.c_str(), ARCHIVE_ID), posted, given);
        if (result.status == StatusCode::Success) {
            // std::string::copy writes no terminator, so one byte is kept for it: a 3-character
            // identifier fills bytes 0 to 2 and byte 3 gets the zero. An identifier too long for
            // the buffer is cut.
            const size_t length = std::min<size_t>(posted.size(), QUARANTINE_ACTIVITY_ID_SIZE - 1);
            posted.copy(activityID, length);
            activityID[length] = '\0';
        }
        return result;
    });
}

}  // namespace Quarantine
