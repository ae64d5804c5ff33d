#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace Quarantine {

// Outcome of an operation. The numbers are stored and shown to host callers: never renumber.
enum class StatusCode : uint32_t {
    Success = 0,
    ErrorCancel = 1,
    ErrorShutdown = 2,
    ErrorInternal = 3,
    ErrorConflict = 4,
    ErrorNotAllowed = 5,
    ErrorNoArchive = 6,
    ErrorNotAFile = 7,
    ErrorNotFound = 8,
    ErrorBadPath = 9,
    ErrorFileBusy = 10,
    ErrorAccessDenied = 11,
    ErrorLocationNotFound = 12,
    ErrorLocationIsNetworkPath = 13,
    ErrorLocationReadOnly = 14,
    ErrorTaskNotFound = 15,
    ErrorExternalAbort = 16,
    ErrorLocationEncrypted = 17,
    ErrorFileAlreadyExist = 18,
    ErrorFileInUseByCurrentProcess = 19,
    ErrorAccessDeniedNet = 20,
    ErrorDriverIO = 21,
    ErrorNativeIO = 22,
    ErrorArchiveUnknown = 23,
    ErrorFileBusyByRemoteSystem = 24,
    ErrorDiskFull = 25,
    ErrorBadThreatName = 26,
    ErrorConflictWith3rdPartyAV = 27,
};

// Integer field (format flags 4) carrying the StatusCode of a failure.
inline constexpr char ERROR_TAG_OPERATION_STATUS[] = "QuarantineStatusCode";
// String field: the storage location (directory path) a failure concerns.
inline constexpr char ERROR_TAG_LOCATION[] = "QuarantineLocation";

// The status name ("Success", "ErrorCancel", ...); "ErrorUnkown" outside the table.
std::string ConvertStatusCodeToText(uint32_t code);
std::string ConvertStatusCodeToText(StatusCode code);

// Adds (or replaces) the status field of a failure and returns the error.
Common::Error SetStatusCode(StatusCode code, Common::Error error);

// The status a caught error carries; ErrorInternal when it carries none.
StatusCode GetStatusCode(const Common::Error& error);

// The message stored with a status: the status name, ": " and the compact error text;
// for Success the compact error text alone.
std::string FormatStatusMessage(StatusCode code, const Common::Error& error);

}  // namespace Quarantine
