#include "quarantine/status/error_codes.h"

#include <iterator>

namespace Quarantine {

namespace {

// Indexed by the code. "ErrorUnkown" is the name stored and shown since the first release.
constexpr const char* kStatusNames[] = {
    "Success",
    "ErrorCancel",
    "ErrorShutdown",
    "ErrorInternal",
    "ErrorConflict",
    "ErrorNotAllowed",
    "ErrorNoArchive",
    "ErrorNotAFile",
    "ErrorNotFound",
    "ErrorBadPath",
    "ErrorFileBusy",
    "ErrorAccessDenied",
    "ErrorLocationNotFound",
    "ErrorLocationIsNetworkPath",
    "ErrorLocationReadOnly",
    "ErrorTaskNotFound",
    "ErrorExternalAbort",
    "ErrorLocationEncrypted",
    "ErrorFileAlreadyExist",
    "ErrorFileInUseByCurrentProcess",
    "ErrorAccessDeniedNet",
    "ErrorDriverIO",
    "ErrorNativeIO",
    "ErrorArchiveUnknown",
    "ErrorFileBusyByRemoteSystem",
    "ErrorDiskFull",
    "ErrorBadThreatName",
    "ErrorConflictWith3rdPartyAV",
};
static_assert(std::size(kStatusNames) == static_cast<size_t>(StatusCode::ErrorConflictWith3rdPartyAV) + 1);

constexpr char kUnknownStatusName[] = "ErrorUnkown";

}  // namespace

std::string ConvertStatusCodeToText(uint32_t code) {
    return code < std::size(kStatusNames) ? kStatusNames[code] : kUnknownStatusName;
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
