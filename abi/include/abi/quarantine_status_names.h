#ifndef ABI_QUARANTINE_STATUS_NAMES_H
#define ABI_QUARANTINE_STATUS_NAMES_H

/* The names of the status codes (QUARANTINE_STATUS_* of abi/quarantine.h), indexed by the code;
 * they are stored and shown and never change. A code outside the table has no name here. */

#define QUARANTINE_STATUS_NAME_COUNT 28

static const char* const QUARANTINE_STATUS_NAMES[QUARANTINE_STATUS_NAME_COUNT] = {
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

#endif /* ABI_QUARANTINE_STATUS_NAMES_H */
