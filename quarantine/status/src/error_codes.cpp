#include "quarantine/status/error_codes.h"

#include "abi/quarantine_status_names.h"

namespace Quarantine {

namespace {

static_assert(QUARANTINE_STATUS_NAME_COUNT == static_cast<size_t>(StatusCode::ErrorConflictWith3rdPartyAV) + 1);

// The name stored and shown since the first release.
constexpr char kUnknownStatusName[] = "ErrorUnkown";

}  // namespace

std::string ConvertStatusCodeToText(uint32_t code) {
    return code < QUARANTINE_STATUS_NAME_COUNT ? QUARANTINE_STATUS_NAMES[code] : kUnknownStatusName;
}

std::string ConvertStatusCodeToText(StatusCode code) {
    return ConvertStatusCodeToText(static_cast<uint32_t>(code));
}

Common::Error SetStatusCode(StatusCode code, Common::Error error) {
    if (error.Success()) {
        // A status without a failure would be lost; make the failure explicit.
        error = COMMON_LOGIC_ERROR(ConvertStatusCodeToText(code));
    }
    // Sign-extend: the field is 32 bits wide and read back through its low half.
    const auto value = static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(code)));
    error.AddIntegerField(ERROR_TAG_OPERATION_STATUS, value, MINICMN_ERROR_FIELD_32BIT);
    return error;
}

StatusCode GetStatusCode(const Common::Error& error) {
    uint64_t value = 0;
    if (!Common::LookupErrorUint64Field(error, ERROR_TAG_OPERATION_STATUS, value)) {
        return StatusCode::ErrorInternal;
    }
    return static_cast<StatusCode>(static_cast<uint32_t>(value));
}

std::string FormatStatusMessage(StatusCode code, const Common::Error& error) {
    if (code == StatusCode::Success) {
        return error.ToCompactString();
    }
    return ConvertStatusCodeToText(code) + ": " + error.ToCompactString();
}

}  // namespace Quarantine
