#pragma once

#include <optional>
#include <string>

#include "abi/quarantine.h"
#include "common/error.h"
#include "quarantine/status/error_codes.h"
#include "reference_count.h"

namespace Quarantine {

// The _QuarantineIssue of a status and its error. Its texts are made once, here, and stay
// valid until the last reference is released.
class QuarantineIssueWrapper {
public:
    // A new issue with one reference, owned by the receiver. Throws std::bad_alloc only.
    static _QuarantineIssue* Create(StatusCode status, const Common::Error& error);

    QuarantineIssueWrapper(const QuarantineIssueWrapper&) = delete;
    QuarantineIssueWrapper& operator=(const QuarantineIssueWrapper&) = delete;

private:
    QuarantineIssueWrapper(StatusCode status, const Common::Error& error);
    static QuarantineIssueWrapper* From(_QuarantineIssue* record);

    static void AddRef(_QuarantineIssue* record);
    static void Release(_QuarantineIssue* record);
    static int32_t StatusCodeOf(_QuarantineIssue* record);
    static const char* StatusName(_QuarantineIssue* record);
    static const char* Location(_QuarantineIssue* record);
    static const char* Message(_QuarantineIssue* record);

    _QuarantineIssue record_;
    ReferenceCount references_;
    const int32_t status_;
    const std::string statusName_;
    const std::optional<std::string> location_;
    const std::string message_;
};

// Puts a new issue into *out when out is not null.
void HandOutIssue(_QuarantineIssue** out, StatusCode status, const Common::Error& error);

// Only inside a catch block: the exception being handled as an error.
Common::Error CaughtError();
// Only inside a catch block: an ErrorInternal issue of the exception being handled into
// *out when out is not null (null when even that fails).
void HandOutCaughtIssue(_QuarantineIssue** out) noexcept;

// Releases the issue it holds (none for null) when it goes.
class IssueReference {
public:
    // An issue for a failure status, none for Success.
    IssueReference(StatusCode status, const Common::Error& error)
        : issue_(status == StatusCode::Success ? nullptr : QuarantineIssueWrapper::Create(status, error)) {}
    ~IssueReference() {
        if (issue_) {
            issue_->release(issue_);
        }
    }
    IssueReference(const IssueReference&) = delete;
    IssueReference& operator=(const IssueReference&) = delete;

    _QuarantineIssue* Get() const { return issue_; }

private:
    _QuarantineIssue* const issue_;
};

}  // namespace Quarantine
