#pragma once

#include <optional>
#include <string>

#include "abi/quarantine.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

// The caller's C records turned into the backend's. Records come from other components:
// every pointer is checked, and a missing record or required text is thrown as a
// Common::Error (status ErrorInternal) that names it.
namespace Quarantine {

// Throws "No <what>" when text is null.
std::string RequiredText(const char* text, const char* what);
// An archive identifier a caller gave (RequiredText): a UUID in any letter case becomes the
// lower-case one the archives are named by; any other text stays, for the backend to refuse.
std::string ArchiveIdentifier(const char* text, const char* what);

PerformRequest ToPerformRequest(const _PerformQuarantineRequest* request);
GenerateUploadRequest ToGenerateUploadRequest(const _PerformQuarantineRequest* request);
RestoreRequest ToRestoreRequest(const _RestoreFromQuarantineRequest* request);
DeleteRequest ToDeleteRequest(const _DeleteFromQuarantineRequest* request);
// Null parameters or paging: every archive, ascending, without an order key.
QueryParameters ToQueryParameters(const _QuarantineQueryParameters* parameters);
// Null parameters: every activity.
ActivityQueryParameters ToActivityQueryParameters(const _QuarantineActivityQueryParameters* parameters);
PolicyConfig ToPolicyConfig(const _QuarantinePolicy& policy);
UploadConstraintsConfiguration ToUploadConstraints(const _SamplesUploadConfiguration* configuration);
// None when the backend cannot be asked: no path, or no digest at all.
std::optional<CleansetStatusRequest> ToCleansetStatusRequest(const _QuarantineCleansetRequest* request);

// A _QuarantineEntry whose texts point into the archive record: valid while both live.
_QuarantineEntry ToEntry(const Core::ArchiveInfo& archive);

// A _QuarantineActivity with the storage its optional fields point to; valid while this
// object and the database rows it was made from live.
class ActivityRecord {
public:
    ActivityRecord(const ActivityDatabaseEntry& entry, const std::optional<ActivityDatabaseProgress>& progress);
    ActivityRecord(const ActivityRecord&) = delete;
    ActivityRecord& operator=(const ActivityRecord&) = delete;

    const _QuarantineActivity* Get() const { return &record_; }

private:
    int32_t status_ = 0;
    std::string statusName_;
    _QuarantineActivityProgress progress_{};
    _QuarantineActivity record_{};
};

}  // namespace Quarantine
