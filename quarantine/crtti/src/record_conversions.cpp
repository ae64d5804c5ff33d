/*
 * Converts in both directions between the C records of the host interface and the backend's own
 * types. Request converters refuse a null record before reading it, while the two query converters
 * take null as a query without restrictions and the cleanset one answers with nullopt. What they
 * do refuse goes through ThrowBadRecord, so those errors carry one status. On the way out no
 * archive or activity text is copied: ToEntry and ActivityRecord store pointers into the source
 * object, and only the status, its name and the progress get storage of their own.
 */
#include "record_conversions.h"

#include "common/str_conv.h"
#include "common/string_utils.h"
#include "common/uuid.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

// The C values are the backend's, number for number.
static_assert(QUARANTINE_STATUS_SUCCESS == static_cast<int32_t>(StatusCode::Success));
static_assert(QUARANTINE_STATUS_ERROR_INTERNAL == static_cast<int32_t>(StatusCode::ErrorInternal));
static_assert(QUARANTINE_STATUS_ERROR_NOT_ALLOWED == static_cast<int32_t>(StatusCode::ErrorNotAllowed));
static_assert(QUARANTINE_STATUS_ERROR_TASK_NOT_FOUND == static_cast<int32_t>(StatusCode::ErrorTaskNotFound));
static_assert(QUARANTINE_STATUS_ERROR_DISK_FULL == static_cast<int32_t>(StatusCode::ErrorDiskFull));
static_assert(QUARANTINE_STATUS_ERROR_CONFLICT_WITH_3RD_PARTY_AV ==
              static_cast<int32_t>(StatusCode::ErrorConflictWith3rdPartyAV));
// The ends of the state range: ToActivityQueryParameters accepts a state filter between these two
// C values and hands the number on unconverted.
static_assert(QUARANTINE_ACTIVITY_POSTED == static_cast<int32_t>(ActivityState::Posted));
static_assert(QUARANTINE_ACTIVITY_INTERRUPTED == static_cast<int32_t>(ActivityState::Interrupted));
static_assert(QUARANTINE_RUN_REQUESTED == static_cast<int32_t>(ActivityRunType::Requested));
static_assert(QUARANTINE_RUN_INTERNAL == static_cast<int32_t>(ActivityRunType::Internal));
// ToQueryParameters casts order_key straight to sortBy and uses this constant as the highest key
// it accepts, so both sides must agree on it.
static_assert(QUARANTINE_ORDER_TIMESTAMP == static_cast<uint32_t>(SortByTimestamp));
// ToEntry passes the attributes on unchanged, so a host reads the archive's own numbers with the C
// constants.
static_assert(QUARANTINE_ATTRIBUTE_NETWORK_LOCATION == Core::ARCHIVE_ATTRIBUTE_NETWORK_LOCATION);
static_assert(QUARANTINE_ATTRIBUTE_ENCRYPTED_LOCATION == Core::ARCHIVE_ATTRIBUTE_ENCRYPTED_LOCATION);
static_assert(QUARANTINE_ATTRIBUTE_NATIVE_EXECUTABLE == Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE);
static_assert(QUARANTINE_ATTRIBUTE_ESCAPED_NAME == Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME);

// Never returns, so Required and RequiredText can use the pointer right after their null check
// without an else branch.
[[noreturn]] void ThrowBadRecord(const std::string& message) {
    throw SetStatusCode(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR(message));
}

// Makes a reference of a pointer once it is known not to be null. The text in what completes the
// message: "restore request" gives "No restore request".
template <typename Record>
const Record& Required(const Record* record, const char* what) {
    if (!record) {
        ThrowBadRecord(std::string("No ") + what);
    }
    return *record;
}

// Null and "" become the same value, so the backend cannot tell a field left out from an empty
// one. Building a std::string from null directly would be undefined behaviour.
std::string OptionalText(const char* text) { return text ? text : ""; }

// The size decides: 0 means no identifier, whatever the data pointer holds. A size of 16 with null
// data is refused before a buffer is built from it.
Common::SizedBuffer FileIdentifier(const _PerformQuarantineRequest& request) {
    if (request.file_id_size == 0) {
        return Common::SizedBuffer();
    }
    if (!request.file_id_data) {
        ThrowBadRecord("No file identifier data for a file identifier of " +
                       std::to_string(request.file_id_size) + " bytes in the quarantine request");
    }
    return Common::SizedBuffer(request.file_id_size, request.file_id_data);
}

// The fields a quarantine and a detection without quarantine share.
template <typename Request>
Request FromQuarantineRequest(const _PerformQuarantineRequest* record) {
    // Has to come first, as every later line reads through the record. ToPerformRequest relies on
    // this check too.
    const _PerformQuarantineRequest& request = Required(record, "quarantine request");
    Request converted;
    converted.file = RequiredText(request.file_path, "file path in the quarantine request");
    converted.threat = RequiredText(request.threat_name, "threat name in the quarantine request");
    converted.initiator = OptionalText(request.initiator);
    converted.entitlements = Common::StripString(OptionalText(request.entitlements));
    converted.fileid = FileIdentifier(request);
    return converted;
}

}  // namespace

std::string RequiredText(const char* text, const char* what) {
    if (!text) {
        ThrowBadRecord(std::string("No ") + what);
    }
    return text;
}

std::string ArchiveIdentifier(const char* text, const char* what) {
    const std::string id = RequiredText(text, what);
    // Only a UUID is lowered: one written with "AB" in it gets "ab", while a text such as "Sample"
    // is no UUID and keeps its capital.
    return Common::IsUuid(id) ? Common::ToLowerStringN(id.data(), id.size()) : id;
}

PerformRequest ToPerformRequest(const _PerformQuarantineRequest* request) {
    PerformRequest converted = FromQuarantineRequest<PerformRequest>(request);
    // The pointer is not null here, because FromQuarantineRequest would have thrown. Exactly 1
    // asks for the upload; 0 or 2 does not.
    converted.upload = request->upload == 1;
    return converted;
}

// Takes the same record as ToPerformRequest but does not read its upload field.
GenerateUploadRequest ToGenerateUploadRequest(const _PerformQuarantineRequest* request) {
    return FromQuarantineRequest<GenerateUploadRequest>(request);
}

RestoreRequest ToRestoreRequest(const _RestoreFromQuarantineRequest* record) {
    const _RestoreFromQuarantineRequest& request = Required(record, "restore request");
    RestoreRequest converted;
    converted.archiveID = ArchiveIdentifier(request.archive_id, "archive identifier in the restore request");
    // A null location leaves the member as RestoreRequest initializes it; null is never assigned
    // to it.
    if (request.location) {
        converted.location = request.location;
    }
    converted.withoutExtendedAttributes = request.without_xattrs == 1;
    return converted;
}

DeleteRequest ToDeleteRequest(const _DeleteFromQuarantineRequest* record) {
    const _DeleteFromQuarantineRequest& request = Required(record, "delete request");
    return DeleteRequest{ArchiveIdentifier(request.archive_id, "archive identifier in the delete request")};
}

QueryParameters ToQueryParameters(const _QuarantineQueryParameters* parameters) {
    QueryParameters query;
    // Set before the early return, so ascending is the direction in every case except a paged
    // query with an order key that asks for the other one.
    query.ascending = true;
    if (!parameters || !parameters->paging) {
        return query;
    }
    const _QuarantinePaging& paging = *parameters->paging;
    query.limit = paging.limit;
    // An unknown order key is dropped, not refused, and the limit set above still applies. With
    // limit 0 the key, offset and direction are all ignored.
    if (paging.limit != 0 && paging.order_key <= QUARANTINE_ORDER_TIMESTAMP) {
        query.sortBy = static_cast<int32_t>(paging.order_key);
        // Offset and direction count only with an order key. Limit 50, offset 100 and key 0 give
        // limit 50, the default offset and ascending; the same with the timestamp key takes the
        // offset of 100 and the caller's direction.
        if (query.sortBy != 0) {
            query.offset = paging.offset;
            query.ascending = paging.ascending != 0;
        }
    }
    return query;
}

ActivityQueryParameters ToActivityQueryParameters(const _QuarantineActivityQueryParameters* parameters) {
    ActivityQueryParameters query;
    if (!parameters) {
        return query;
    }
    // The count is bounded before it is used: cast to size_t, -1 would become a huge reservation,
    // and a count that is too large would read past the caller's array.
    if (parameters->count < 0 || parameters->count > QUARANTINE_MAX_ACTIVITY_QUERY_IDS) {
        ThrowBadRecord("Activity identifier count out of range in the activity query: " +
                       std::to_string(parameters->count));
    }
    // A null array is accepted together with count 0, where the loop below does not run.
    if (parameters->count > 0 && !parameters->activity_ids) {
        ThrowBadRecord("No activity identifiers in the activity query");
    }
    query.activityIDs.reserve(static_cast<size_t>(parameters->count));
    for (int32_t index = 0; index < parameters->count; ++index) {
        // The index starts at 0, so a null second element is reported as "No activity identifier 1
        // in the activity query".
        const std::string what = "activity identifier " + std::to_string(index) + " in the activity query";
        query.activityIDs.push_back(RequiredText(parameters->activity_ids[index], what.c_str()));
    }
    // A state outside the range does not fail the query: it leaves the filter at its default,
    // which selects activities in every state.
    if (parameters->state >= QUARANTINE_ACTIVITY_POSTED && parameters->state <= QUARANTINE_ACTIVITY_INTERRUPTED) {
        query.stateFilter = parameters->state;
    }
    return query;
}

// Only the name is checked; retention and cleanset are passed on as the caller gave them.
PolicyConfig ToPolicyConfig(const _QuarantinePolicy& policy) {
    return PolicyConfig{RequiredText(policy.name, "policy name"), policy.retention, policy.cleanset};
}

UploadConstraintsConfiguration ToUploadConstraints(const _SamplesUploadConfiguration* record) {
    const _SamplesUploadConfiguration& configuration = Required(record, "upload configuration");
    // Any non-zero flag counts as set here, unlike the comparison with 1 in ToPerformRequest. The
    // maximum size is passed on even when size_limited is 0.
    return UploadConstraintsConfiguration{configuration.upload_enabled != 0,
                                          configuration.native_executables_only != 0,
                                          configuration.size_limited != 0, configuration.max_size};
}

// The order of the tests matters: path[0] is read only once the request and the path are known not
// to be null. One digest is enough, so with sha256 alone the request is made and the other two go
// to ToUpperStringC as null.
std::optional<CleansetStatusRequest> ToCleansetStatusRequest(const _QuarantineCleansetRequest* request) {
    if (!request || !request->path || request->path[0] == '\0' ||
        (!request->md5 && !request->sha1 && !request->sha256)) {
        return std::nullopt;
    }
    return CleansetStatusRequest{request->path, Common::ToUpperStringC(request->md5),
                                 Common::ToUpperStringC(request->sha1), Common::ToUpperStringC(request->sha256)};
}

// The argument must outlive the entry: called with a temporary, the texts would dangle as soon as
// the full expression ends.
_QuarantineEntry ToEntry(const Core::ArchiveInfo& archive) {
    _QuarantineEntry entry{};
    entry.location = archive.location.c_str();
    entry.file = archive.file.c_str();
    entry.md5 = archive.md5.c_str();
    entry.sha1 = archive.sha1.c_str();
    entry.sha256 = archive.sha256.c_str();
    entry.threat = archive.threat.c_str();
    entry.initiator = archive.initiator.c_str();
    entry.archive_id = archive.archive.c_str();
    entry.policy = archive.policy.c_str();
    entry.timestamp = static_cast<int64_t>(archive.timestamp);
    entry.retention = archive.retention;
    entry.cleanset = archive.cleanset;
    entry.filesize = archive.filesize;
    entry.attributes = archive.attributes;
    return entry;
}

// The record's optional fields point to members of this same object, so a copy would point into
// the one it was made from; that is why copying is deleted.
ActivityRecord::ActivityRecord(const ActivityDatabaseEntry& entry,
                               const std::optional<ActivityDatabaseProgress>& progress) {
    record_.activity_id = entry.activity_id.c_str();
    record_.name = entry.name.c_str();
    record_.created_at = entry.created_at;
    record_.run_type = static_cast<int32_t>(entry.run_type);
    record_.state = entry.state;
    record_.archive_id = entry.archive_id ? entry.archive_id->c_str() : nullptr;
    // Status and status name are set together or both stay null from the record's zero
    // initialization. The name is stored before its pointer is taken, since a later assignment
    // could move the text.
    if (entry.status) {
        status_ = static_cast<int32_t>(*entry.status);
        statusName_ = ConvertStatusCodeToText(*entry.status);
        record_.status = &status_;
        record_.status_name = statusName_.c_str();
    }
    record_.status_message = entry.status_message ? entry.status_message->c_str() : nullptr;
    // A null progress pointer means there is no progress at all, which a host can tell apart from
    // a progress of 0.
    if (progress) {
        progress_ = _QuarantineActivityProgress{progress->current, progress->total};
        record_.progress = &progress_;
    }
}

}  // namespace Quarantine
