/*
 * Carries the events of a launched task over to the caller's record of function pointers. The
 * template base holds the reference on that record and reports the end of the task, while the
 * derived handlers add the events their record has a slot for. Each slot is tested before its
 * call, so a caller may leave out those it does not need. Strings and structures passed to a slot
 * point into the arguments of the running call.
 */
#include "completion_handler.h"

#include "issue_wrapper.h"

namespace Quarantine {
namespace {

template <typename Handler>
void ForwardProgress(Handler* handler, const std::string& activityID, uint64_t done, uint64_t total) {
    if (handler && handler->progress) {
        const _QuarantineProgress progress{done, total};
        handler->progress(handler, activityID.c_str(), &progress);
    }
}

}  // namespace

template <typename Handler>
CrttiCompletionHandler<Handler>::CrttiCompletionHandler(Handler* handler) : handler_(handler) {
    if (handler_ && handler_->add_ref) {
        handler_->add_ref(handler_);
    }
}

template <typename Handler>
CrttiCompletionHandler<Handler>::~CrttiCompletionHandler() {
    if (handler_ && handler_->release) {
        handler_->release(handler_);
    }
}

template <typename Handler>
void CrttiCompletionHandler<Handler>::Completed(const std::string& activityID,
                                                const std::optional<std::string>& archiveID, StatusCode status,
                                                const Common::Error& error) {
    if (!handler_ || !handler_->completed) {
        return;
    }
    // Stays null on success and also when the issue can't be created, so a receiver has to judge
    // the outcome by the status and not by the issue.
    _QuarantineIssue* issue = nullptr;
    if (status != StatusCode::Success) {
        try {
            issue = QuarantineIssueWrapper::Create(status, error);
        } catch (...) {
            // Out of memory: the caller still learns the status, without its message.
        }
    }
    // A missing archive ID arrives as a null pointer, an empty one as an empty string.
    handler_->completed(handler_, activityID.c_str(), archiveID ? archiveID->c_str() : nullptr,
                        static_cast<int32_t>(status), issue);
    if (issue) {
        issue->release(issue);
    }
}

// These match the extern template lines of the header: the member bodies exist only here, so
// another record type needs a line in both places.
template class CrttiCompletionHandler<_PerformQuarantineActionHandler>;
template class CrttiCompletionHandler<_RestoreFromQuarantineActionHandler>;
template class CrttiCompletionHandler<_DeleteFromQuarantineActionHandler>;

void CrttiPerformQuarantineActionHandler::OnProgress(const std::string& activityID, uint64_t done,
                                                     uint64_t total) {
    ForwardProgress(handler_, activityID, done, total);
}

void CrttiPerformQuarantineActionHandler::OnProcessTerminated(const std::string& activityID,
                                                              const TerminatedProcessInfo& info) {
    if (handler_ && handler_->process_terminated) {
        // The image path is borrowed from info, so it is good only until the slot returns.
        const _QuarantineTerminatedProcess process{info.processID, info.processValue, info.imagePath.c_str()};
        handler_->process_terminated(handler_, activityID.c_str(), &process);
    }
}

void CrttiRestoreFromQuarantineActionHandler::OnProgress(const std::string& activityID, uint64_t done,
                                                         uint64_t total) {
    ForwardProgress(handler_, activityID, done, total);
}

}  // namespace Quarantine
