/*
 * Turns a status and its error into a reference-counted C record. Create puts a wrapper on the
 * heap and hands out the record_ inside it, whose context points back at the wrapper; the static
 * slots get the wrapper back through From. The Release that drops the last reference deletes the
 * wrapper, and the record with it, so a receiver must never free the record by other means.
 */
#include "issue_wrapper.h"

#include <exception>

namespace Quarantine {
namespace {

// An error without the field gives nullopt, not an empty text, and Location then answers null.
std::optional<std::string> LocationOf(const Common::Error& error) {
    std::string location;
    if (Common::LookupErrorStringField(error, ERROR_TAG_LOCATION, location)) {
        return location;
    }
    return std::nullopt;
}

}  // namespace

// The slots fill record_ by position after the context, so their order must match the fields of
// _QuarantineIssue.
QuarantineIssueWrapper::QuarantineIssueWrapper(StatusCode status, const Common::Error& error)
    : record_{this, &AddRef, &Release, &StatusCodeOf, &StatusName, &Location, &Message},
      status_(static_cast<int32_t>(status)),
      statusName_(ConvertStatusCodeToText(status)),
      location_(LocationOf(error)),
      message_(error.ToCompactString()) {}

_QuarantineIssue* QuarantineIssueWrapper::Create(StatusCode status, const Common::Error& error) {
    return &(new QuarantineIssueWrapper(status, error))->record_;
}

QuarantineIssueWrapper* QuarantineIssueWrapper::From(_QuarantineIssue* record) {
    return record ? static_cast<QuarantineIssueWrapper*>(record->context) : nullptr;
}

void QuarantineIssueWrapper::AddRef(_QuarantineIssue* record) {
    if (QuarantineIssueWrapper* issue = From(record)) {
        issue->references_.Add();
    }
}

void QuarantineIssueWrapper::Release(_QuarantineIssue* record) {
    QuarantineIssueWrapper* issue = From(record);
    if (issue && issue->references_.Drop()) {
        delete issue;
    }
}

int32_t QuarantineIssueWrapper::StatusCodeOf(_QuarantineIssue* record) {
    QuarantineIssueWrapper* issue = From(record);
    return issue ? issue->status_ : QUARANTINE_STATUS_ERROR_INTERNAL;
}

const char* QuarantineIssueWrapper::StatusName(_QuarantineIssue* record) {
    QuarantineIssueWrapper* issue = From(record);
    return issue ? issue->statusName_.c_str() : nullptr;
}

const char* QuarantineIssueWrapper::Location(_QuarantineIssue* record) {
    QuarantineIssueWrapper* issue = From(record);
    return issue && issue->location_ ? issue->location_->c_str() : nullptr;
}

const char* QuarantineIssueWrapper::Message(_QuarantineIssue* record) {
    QuarantineIssueWrapper* issue = From(record);
    return issue ? issue->message_.c_str() : nullptr;
}

void HandOutIssue(_QuarantineIssue** out, StatusCode status, const Common::Error& error) {
    if (out) {
        *out = QuarantineIssueWrapper::Create(status, error);
    }
}

// Rethrows the exception being handled to sort it by type; with none being handled, the bare throw
// ends the process. A Common::Error is returned as it is, while other exceptions keep only their
// what() text or a fixed one.
Common::Error CaughtError() {
    try {
        throw;
    } catch (const Common::Error& error) {
        return error;
    } catch (const std::exception& error) {
        return COMMON_LOGIC_ERROR(error.what());
    } catch (...) {
        return COMMON_LOGIC_ERROR("unknown exception");
    }
}

void HandOutCaughtIssue(_QuarantineIssue** out) noexcept {
    if (!out) {
        return;
    }
    // Building the issue allocates and can itself throw; an exception leaving this noexcept
    // function would call std::terminate.
    try {
        *out = QuarantineIssueWrapper::Create(StatusCode::ErrorInternal, CaughtError());
    } catch (...) {
        *out = nullptr;
    }
}

}  // namespace Quarantine
