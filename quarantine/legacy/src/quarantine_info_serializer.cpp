/*
 * Extracts four strings from a legacy metadata record by descending through two nested unions. The
 * event must carry a policy event, and that must carry the quarantine info; UnionMember checks
 * each step and RequiredString reads the leaves. Damage found on the way is thrown by
 * FlatTableReader with its own message, while a wrong type or an absent field gets the message
 * passed in here.
 */
#include "quarantine/legacy/quarantine_info_serializer.h"

#include <optional>

#include "common/error.h"
#include "flat_table_reader.h"

namespace Quarantine {
namespace Legacy {
namespace {

// Field indexes and union types of the stored record.
constexpr unsigned kEventPayloadType = 4;
constexpr unsigned kEventPayload = 5;
constexpr uint8_t kPolicyEventType = 14;
constexpr unsigned kPolicyPayloadType = 1;
constexpr unsigned kPolicyPayload = 2;
constexpr uint8_t kQuarantineInfoType = 12;
constexpr unsigned kOriginalLocation = 0;
constexpr unsigned kOriginalFileName = 1;
constexpr unsigned kThreatName = 7;
constexpr unsigned kPolicyName = 11;

// The type byte is checked before the value is followed, because the value is just an offset: only
// the type tells which fields the table behind it has.
FlatTableReader UnionMember(const FlatTableReader& table, unsigned typeField, unsigned valueField,
                            uint8_t expected, const char* failure) {
    std::optional<uint8_t> type = table.ReadByteField(typeField);
    if (!type || *type != expected) {
        throw COMMON_LOGIC_ERROR(failure);
    }
    std::optional<FlatTableReader> member = table.ReadTableField(valueField);
    if (!member) {
        throw COMMON_LOGIC_ERROR(failure);
    }
    return *member;
}

// Only an absent field fails. A string that is present but empty is returned as it is.
std::string RequiredString(const FlatTableReader& table, unsigned field, const char* failure) {
    std::optional<std::string> text = table.ReadStringField(field);
    if (!text) {
        throw COMMON_LOGIC_ERROR(failure);
    }
    return *text;
}

}  // namespace

ArchiveMeta DeserializeArchiveMeta(const void* data, unsigned long size) {
    FlatTableReader event = FlatTableReader::Root(static_cast<const uint8_t*>(data), size);
    FlatTableReader policyEvent = UnionMember(event, kEventPayloadType, kEventPayload, kPolicyEventType,
                                              "Cannot cast legacy archive meta payload to policy event");
    FlatTableReader info = UnionMember(policyEvent, kPolicyPayloadType, kPolicyPayload, kQuarantineInfoType,
                                       "Cannot cast legacy archive meta payload to quarantine info");
    // The strings are copies, so the result does not depend on the input buffer. When several are
    // absent, the order of the reads decides which one the error names.
    ArchiveMeta meta;
    meta.originalLocation = RequiredString(info, kOriginalLocation,
                                           "Cannot read original location path from legacy archive meta");
    meta.originalFileName = RequiredString(info, kOriginalFileName,
                                           "Cannot read original file name from legacy archive meta");
    meta.threatName = RequiredString(info, kThreatName, "Cannot read threat name from legacy archive meta");
    meta.policyName = RequiredString(info, kPolicyName, "Cannot read policy name from legacy archive meta");
    return meta;
}

}  // namespace Legacy
}  // namespace Quarantine
