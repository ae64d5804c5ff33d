/*
 * The quarantine add-on's interfaces as other host components call them:
 * "quarantine/interface", "quarantine/lower-interface", "quarantine/cleanset" and
 * "quarantine/sample-upload".
 *
 * The add-on registers the four interface records with the host registry when it is loaded;
 * each begins with a _CrttiInterface header (abi/crtti.h) whose operation count says how many
 * slots follow, and every operation takes its interface record first.
 *
 * Ownership:
 *  - Texts and records a caller passes are the caller's; the add-on copies what it keeps.
 *  - A _QuarantineIssue or _QuarantineTask handed out through an out parameter holds one
 *    reference that belongs to the receiver, who releases it exactly once. Their texts stay
 *    valid while the record lives.
 *  - Records passed to callbacks (_QuarantineEntry, _QuarantineActivity, _QuarantineStatistics,
 *    the progress and process records, an issue passed to `completed` or a listener) and
 *    their texts live only during the call; keep an issue with add_ref.
 *  - Action handlers and listeners are the caller's. The add-on takes one reference on an
 *    action handler for the life of the launched task (when its add_ref and release slots
 *    are set) and never takes one on a listener: a listener must stay valid until
 *    unregister_listener has returned for it.
 *
 * Versions: each table's header carries its version (QUARANTINE_*_VERSION) and its operation
 * count, and a host hands a table out only to a request for that very version. Within one
 * version a table may only grow: a newer add-on may append operation slots at the end and
 * raise operation_count, and may append fields at the end of the records it hands out
 * (_QuarantineIssue, _QuarantineTask, and those passed to callbacks). It keeps every slot and
 * field before them, every record a caller passes, and every number below, as they are. A
 * caller built for a version calls a slot only when operation_count covers it, and reads a
 * record it is handed only up to the fields it knows. Anything else (a slot removed, moved or
 * changed, a field of a caller's record added or changed, a number changed) takes the next
 * version, and a caller of the old one gets no table instead of a layout it does not know.
 *
 * Failures: an operation with an out issue answers a failure with a new issue when the out
 * pointer is not null, and otherwise leaves it alone on success unless it says it writes null.
 * A null record, a missing required text or a null callback is a failure with
 * QUARANTINE_STATUS_ERROR_INTERNAL and a message naming what is missing. No operation lets
 * an exception out, and every one may be called from any thread.
 *
 * Archive identifiers are UUIDs that the add-on makes and hands out in lower case; every
 * operation that takes one (the restore and delete requests, report_archive_info and the
 * sample-upload operations) accepts it in any letter case, as the archive it names.
 */
#ifndef ABI_QUARANTINE_H
#define ABI_QUARANTINE_H

#include <stdint.h>

#include "abi/crtti.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Identifiers ------------------------------------------------------------------------------- */

/* Identifier, version, and the operations the version lays out (a table may offer more). */
#define QUARANTINE_INTERFACE "quarantine/interface"
#define QUARANTINE_INTERFACE_VERSION 1u
#define QUARANTINE_INTERFACE_OPERATIONS 15u
#define QUARANTINE_LOWER_INTERFACE "quarantine/lower-interface"
#define QUARANTINE_LOWER_INTERFACE_VERSION 1u
#define QUARANTINE_LOWER_INTERFACE_OPERATIONS 3u
#define QUARANTINE_CLEANSET_INTERFACE "quarantine/cleanset"
#define QUARANTINE_CLEANSET_INTERFACE_VERSION 1u
#define QUARANTINE_CLEANSET_INTERFACE_OPERATIONS 1u
#define QUARANTINE_SAMPLE_UPLOAD_INTERFACE "quarantine/sample-upload"
#define QUARANTINE_SAMPLE_UPLOAD_INTERFACE_VERSION 1u
#define QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS 2u

/* ---- Values ------------------------------------------------------------------------------------ */

/* Status codes; the numbers are stored and never change. */
#define QUARANTINE_STATUS_SUCCESS 0
#define QUARANTINE_STATUS_ERROR_CANCEL 1
#define QUARANTINE_STATUS_ERROR_SHUTDOWN 2
#define QUARANTINE_STATUS_ERROR_INTERNAL 3
#define QUARANTINE_STATUS_ERROR_CONFLICT 4
#define QUARANTINE_STATUS_ERROR_NOT_ALLOWED 5
#define QUARANTINE_STATUS_ERROR_NO_ARCHIVE 6
#define QUARANTINE_STATUS_ERROR_NOT_A_FILE 7
#define QUARANTINE_STATUS_ERROR_NOT_FOUND 8
#define QUARANTINE_STATUS_ERROR_BAD_PATH 9
#define QUARANTINE_STATUS_ERROR_FILE_BUSY 10
#define QUARANTINE_STATUS_ERROR_ACCESS_DENIED 11
#define QUARANTINE_STATUS_ERROR_LOCATION_NOT_FOUND 12
#define QUARANTINE_STATUS_ERROR_LOCATION_IS_NETWORK_PATH 13
#define QUARANTINE_STATUS_ERROR_LOCATION_READ_ONLY 14
#define QUARANTINE_STATUS_ERROR_TASK_NOT_FOUND 15
#define QUARANTINE_STATUS_ERROR_EXTERNAL_ABORT 16
#define QUARANTINE_STATUS_ERROR_LOCATION_ENCRYPTED 17
#define QUARANTINE_STATUS_ERROR_FILE_ALREADY_EXIST 18
#define QUARANTINE_STATUS_ERROR_FILE_IN_USE_BY_CURRENT_PROCESS 19
#define QUARANTINE_STATUS_ERROR_ACCESS_DENIED_NET 20
#define QUARANTINE_STATUS_ERROR_DRIVER_IO 21
#define QUARANTINE_STATUS_ERROR_NATIVE_IO 22
#define QUARANTINE_STATUS_ERROR_ARCHIVE_UNKNOWN 23
#define QUARANTINE_STATUS_ERROR_FILE_BUSY_BY_REMOTE_SYSTEM 24
#define QUARANTINE_STATUS_ERROR_DISK_FULL 25
#define QUARANTINE_STATUS_ERROR_BAD_THREAT_NAME 26
#define QUARANTINE_STATUS_ERROR_CONFLICT_WITH_3RD_PARTY_AV 27

/* Activity states (_QuarantineActivity.state, _QuarantineActivityQueryParameters.state). */
#define QUARANTINE_ACTIVITY_CREATED 0
#define QUARANTINE_ACTIVITY_POSTED 1
#define QUARANTINE_ACTIVITY_RUNNING 2
#define QUARANTINE_ACTIVITY_COMPLETED 3
#define QUARANTINE_ACTIVITY_INTERRUPTED 4

/* Activity run types (_QuarantineActivity.run_type). */
#define QUARANTINE_RUN_REQUESTED 1 /* a caller posted and launched it */
#define QUARANTINE_RUN_INTERNAL 2  /* the add-on started it by itself */

/* Order keys of _QuarantinePaging; any other value means no order key. */
#define QUARANTINE_ORDER_NONE 0u
#define QUARANTINE_ORDER_LOCATION 1u
#define QUARANTINE_ORDER_FILE 2u
#define QUARANTINE_ORDER_THREAT 3u
#define QUARANTINE_ORDER_TIMESTAMP 4u

/* A lower-case UUID's 36 characters and the NUL. */
#define QUARANTINE_ACTIVITY_ID_SIZE 37u

/* Bits of _QuarantineEntry.attributes; the numbers are stored and never change. */
#define QUARANTINE_ATTRIBUTE_NETWORK_LOCATION 1u   /* the original was on a network volume */
#define QUARANTINE_ATTRIBUTE_ENCRYPTED_LOCATION 2u /* the original was on an encrypted volume */
#define QUARANTINE_ATTRIBUTE_NATIVE_EXECUTABLE 4u  /* the original was a native executable */
/* location and file are escaped: the original path was not valid UTF-8, and every byte that
 * was not part of a well-formed sequence, and every '%', is '%' and two upper-case
 * hexadecimal digits; without the bit they are the path's bytes themselves */
#define QUARANTINE_ATTRIBUTE_ESCAPED_NAME 8u

/* The most activity identifiers one activity query may name. */
#define QUARANTINE_MAX_ACTIVITY_QUERY_IDS 100000

/* The one kind of _QuarantineFileRestorationEvent that is handled. */
#define QUARANTINE_FILE_RESTORED 1

/* ---- Counted records handed out by the add-on ------------------------------------------------- */

/* A failure: status code, its name ("ErrorNotAllowed"), the storage location it concerns (or
 * null) and the message. */
typedef struct _QuarantineIssue {
    void* context;
    void (*add_ref)(struct _QuarantineIssue* self);
    void (*release)(struct _QuarantineIssue* self);
    int32_t (*status_code)(struct _QuarantineIssue* self);
    const char* (*status_name)(struct _QuarantineIssue* self);
    const char* (*location)(struct _QuarantineIssue* self);
    const char* (*message)(struct _QuarantineIssue* self);
} _QuarantineIssue;

/* A launched task. Releasing it does not cancel the task. */
typedef struct _QuarantineTask {
    void* context;
    const char* (*activity_id)(struct _QuarantineTask* self);
    /* Only the first call has an effect; the end still comes through the handler. */
    void (*cancel)(struct _QuarantineTask* self);
    void (*add_ref)(struct _QuarantineTask* self);
    void (*release)(struct _QuarantineTask* self);
} _QuarantineTask;

/* ---- Requests ---------------------------------------------------------------------------------- */

typedef struct _PerformQuarantineRequest {
    const char* file_path;    /* required: full path */
    const char* threat_name;  /* required */
    const char* initiator;    /* null: empty */
    const char* entitlements; /* JSON object text; surrounding blanks are dropped; null: empty */
    int32_t upload;           /* 1: the sample may be uploaded; any other value: not */
    /* The driver manager's file id of the file (abi/dmcore.h): exactly DMCORE_FILE_ID_SIZE
     * bytes, which the driver compares with the file it opens when it supports
     * DMCORE_FEATURE_USE_FILE_ID; or none (size 0). Read only when size > 0; any other size is
     * refused at posting with QUARANTINE_STATUS_ERROR_BAD_PATH. */
    const void* file_id_data;
    uint32_t file_id_size;
} _PerformQuarantineRequest;

typedef struct _RestoreFromQuarantineRequest {
    const char* archive_id; /* required */
    const char* location;   /* directory to restore into; null: the original one */
    int32_t without_xattrs; /* 1: the file comes back without its extended attributes; any other
                             * value: with them, and a destination that cannot hold one fails */
} _RestoreFromQuarantineRequest;

typedef struct _DeleteFromQuarantineRequest {
    const char* archive_id; /* required */
} _DeleteFromQuarantineRequest;

/* ---- Action handlers (the caller's) ------------------------------------------------------------ */

/* Progress of a task, done of total, in units of its kind: a quarantine counts to 100000
 * (the backup fills 0 to 80000, the attempts to delete the original 80000 to 100000); a
 * restore counts the bytes of the file written of its size; a deletion reports none. The
 * activity's progress record (_QuarantineActivityProgress) holds the last values reported. */
typedef struct _QuarantineProgress {
    uint64_t done;
    uint64_t total;
} _QuarantineProgress;

typedef struct _QuarantineTerminatedProcess {
    uint32_t process_id;
    uint64_t process_value; /* as the host's process view reported it */
    const char* image_path;
} _QuarantineTerminatedProcess;

/*
 * Calls come on the task's thread. `completed` comes exactly once per launched task, last;
 * archive_id is null when the task has none; issue is null for QUARANTINE_STATUS_SUCCESS.
 * Slots left null are not called. Besides QUARANTINE_STATUS_SUCCESS, every task may end with
 * _ERROR_CANCEL (cancelled), _ERROR_SHUTDOWN (the add-on stopped), _ERROR_DISK_FULL or
 * _ERROR_INTERNAL; a quarantine also with _ERROR_CONFLICT (the path, its directory or the
 * file is not what was posted, or the file changed while it was archived: nothing is
 * deleted), _ERROR_NOT_FOUND, _ERROR_NOT_A_FILE, _ERROR_ACCESS_DENIED, _ERROR_FILE_BUSY, _ERROR_DRIVER_IO or
 * _ERROR_CONFLICT_WITH_3RD_PARTY_AV; a restore or a deletion also with _ERROR_NO_ARCHIVE or
 * _ERROR_ARCHIVE_UNKNOWN, and a restore with _ERROR_FILE_ALREADY_EXIST or a location status.
 */
typedef struct _PerformQuarantineActionHandler {
    void* context;
    void (*completed)(struct _PerformQuarantineActionHandler* self, const char* activity_id,
                      const char* archive_id, int32_t status, _QuarantineIssue* issue);
    void (*add_ref)(struct _PerformQuarantineActionHandler* self);
    void (*release)(struct _PerformQuarantineActionHandler* self);
    void (*progress)(struct _PerformQuarantineActionHandler* self, const char* activity_id,
                     const _QuarantineProgress* progress);
    void (*process_terminated)(struct _PerformQuarantineActionHandler* self, const char* activity_id,
                               const _QuarantineTerminatedProcess* process);
} _PerformQuarantineActionHandler;

typedef struct _RestoreFromQuarantineActionHandler {
    void* context;
    void (*completed)(struct _RestoreFromQuarantineActionHandler* self, const char* activity_id,
                      const char* archive_id, int32_t status, _QuarantineIssue* issue);
    void (*add_ref)(struct _RestoreFromQuarantineActionHandler* self);
    void (*release)(struct _RestoreFromQuarantineActionHandler* self);
    void (*progress)(struct _RestoreFromQuarantineActionHandler* self, const char* activity_id,
                     const _QuarantineProgress* progress);
} _RestoreFromQuarantineActionHandler;

typedef struct _DeleteFromQuarantineActionHandler {
    void* context;
    void (*completed)(struct _DeleteFromQuarantineActionHandler* self, const char* activity_id,
                      const char* archive_id, int32_t status, _QuarantineIssue* issue);
    void (*add_ref)(struct _DeleteFromQuarantineActionHandler* self);
    void (*release)(struct _DeleteFromQuarantineActionHandler* self);
} _DeleteFromQuarantineActionHandler;

/* ---- Queries ----------------------------------------------------------------------------------- */

typedef struct _QuarantinePaging {
    uint32_t limit;     /* 0: no paging */
    uint32_t offset;    /* used only with an order key */
    uint8_t ascending;  /* used only with an order key */
    uint32_t order_key; /* QUARANTINE_ORDER_* */
} _QuarantinePaging;

typedef struct _QuarantineQueryParameters {
    const _QuarantinePaging* paging; /* null: every archive in the default order */
} _QuarantineQueryParameters;

typedef struct _QuarantineEntry {
    const char* location; /* directory of the original file */
    const char* file;     /* name of the original file */
    const char* md5;
    const char* sha1;
    const char* sha256;
    const char* threat;
    const char* initiator;
    const char* archive_id;
    const char* policy;
    int64_t timestamp; /* seconds since 1970 UTC, when quarantined */
    uint64_t retention; /* seconds the archive is kept after timestamp */
    uint64_t cleanset;  /* seconds a file restored from it is not quarantined again */
    /* bytes of the original file; 0 for an archive registered without a history row (which
     * no archive of this add-on is, but a database of an older release may hold) */
    uint64_t filesize;
    uint64_t attributes; /* QUARANTINE_ATTRIBUTE_* bits */
} _QuarantineEntry;

typedef void (*_QuarantineEntryCallback)(const _QuarantineEntry* entry, void* context);

typedef struct _QuarantineActivityQueryParameters {
    const char* const* activity_ids; /* count texts; may be null when count is 0 */
    int32_t count;                   /* 0: every activity; 0 to QUARANTINE_MAX_ACTIVITY_QUERY_IDS */
    int32_t state;                   /* QUARANTINE_ACTIVITY_POSTED to _INTERRUPTED; other values: any */
} _QuarantineActivityQueryParameters;

typedef struct _QuarantineActivityProgress {
    uint64_t current;
    uint64_t total;
} _QuarantineActivityProgress;

/* Fields left null are absent. */
typedef struct _QuarantineActivity {
    const char* activity_id;
    const char* name; /* "QUARANTINE", "RESTORE", "DELETE", "GENUPLOAD", ... */
    int64_t created_at;
    int32_t run_type; /* QUARANTINE_RUN_* */
    int32_t state;    /* QUARANTINE_ACTIVITY_* */
    const char* archive_id;
    const int32_t* status; /* once completed */
    const char* status_name;
    const char* status_message;
    const _QuarantineActivityProgress* progress;
} _QuarantineActivity;

typedef void (*_QuarantineActivityCallback)(const _QuarantineActivity* activity, void* context);

typedef struct _QuarantineStatistics {
    uint32_t archives;
} _QuarantineStatistics;

typedef void (*_QuarantineStatisticsCallback)(const _QuarantineStatistics* statistics, void* context);

/* ---- Listeners (the caller's) ------------------------------------------------------------------ */

/*
 * Told about work the add-on did on its own schedule; calls come on the add-on's threads,
 * possibly several at once. A listener may register or unregister listeners, itself
 * included, from inside a call. issue is null for QUARANTINE_STATUS_SUCCESS. Slots left null
 * are not called.
 */
typedef struct _QuarantineListener {
    void* context;
    /* An archive was restored because the maintenance configuration asked for it. */
    void (*restored_by_config)(struct _QuarantineListener* self, const _QuarantineEntry* entry, int32_t status,
                               _QuarantineIssue* issue);
    /* An archive whose retention ran out could not be deleted; issue says why. */
    void (*scheduled_deletion_failed)(struct _QuarantineListener* self,
                                      const _DeleteFromQuarantineRequest* request, _QuarantineIssue* issue);
    /* An archive whose retention ran out was deleted. */
    void (*scheduled_deletion_completed)(struct _QuarantineListener* self, const _QuarantineEntry* entry);
} _QuarantineListener;

/* ---- Lower interface records ------------------------------------------------------------------- */

typedef struct _QuarantinePolicy {
    const char* name;   /* required */
    uint32_t retention; /* seconds an archive is kept */
    uint32_t cleanset;  /* seconds a restored file is not quarantined again */
} _QuarantinePolicy;

typedef struct _QuarantineFileRestorationEvent {
    const char* file_path;
    int32_t kind; /* QUARANTINE_FILE_RESTORED; other kinds are ignored */
    uint32_t ttl; /* seconds the file is not quarantined again */
} _QuarantineFileRestorationEvent;

typedef struct _SamplesUploadConfiguration {
    uint8_t upload_enabled;
    uint8_t native_executables_only;
    uint8_t size_limited;
    uint64_t max_size; /* bytes, when size_limited */
} _SamplesUploadConfiguration;

typedef struct _QuarantineCleansetRequest {
    const char* path;
    const char* md5; /* hexadecimal digests, any letter case; null: unknown */
    const char* sha1;
    const char* sha256;
} _QuarantineCleansetRequest;

/* ---- "quarantine/interface" -------------------------------------------------------------------- */

typedef struct _QuarantineInterface {
    _CrttiInterface header;
    /* 1. Starts a maintenance pass when its file is there and returns at once; the backend's
     * answer, 0 (also when no pass was needed; the pass reports to the listeners). */
    int32_t (*launch_maintenance)(struct _QuarantineInterface* self);
    /* 2. A detection the caller does not quarantine; with upload 1 its sample is offered for
     * upload. The caller learns nothing of the outcome. */
    void (*notify_about_detection_without_quarantine)(struct _QuarantineInterface* self,
                                                      const _PerformQuarantineRequest* request);
    /* 3-5. Post a request under request_id (a lower-case UUID the caller makes); launch it
     * next. 1 posted, 0 refused (with an issue): QUARANTINE_STATUS_ERROR_INTERNAL for a request
     * ID that is not a UUID, one already used or a missing record or text;
     * _ERROR_NOT_ALLOWED when the add-on is not active, for a quarantine also when no policy
     * is applied (apply_policy first) or the file is one of the quarantine's own;
     * _ERROR_DISK_FULL when the request cannot be stored. A quarantine is also refused with
     * _ERROR_BAD_THREAT_NAME, _ERROR_BAD_PATH (not a full path, a symbolic link in a directory
     * of the path, a file id of the wrong size), _ERROR_NOT_FOUND, _ERROR_NOT_A_FILE or
     * _ERROR_LOCATION_READ_ONLY; a restore or a deletion with _ERROR_INTERNAL for an archive ID
     * that is not a UUID, _ERROR_ARCHIVE_UNKNOWN for one the quarantine never had, and
     * _ERROR_NO_ARCHIVE for one restored or deleted already; a restore also with
     * _ERROR_BAD_PATH, _ERROR_FILE_ALREADY_EXIST or a _ERROR_LOCATION_* status for where the
     * file would go. */
    int32_t (*post_task_to_perform_quarantine)(struct _QuarantineInterface* self,
                                               const _PerformQuarantineRequest* request, const char* request_id,
                                               _QuarantineIssue** issue);
    int32_t (*post_task_to_restore_from_quarantine)(struct _QuarantineInterface* self,
                                                    const _RestoreFromQuarantineRequest* request,
                                                    const char* request_id, _QuarantineIssue** issue);
    int32_t (*post_task_to_delete_from_quarantine)(struct _QuarantineInterface* self,
                                                   const _DeleteFromQuarantineRequest* request,
                                                   const char* request_id, _QuarantineIssue** issue);
    /* 6. Aborts a posted request that was not launched. *issue (when not null) always
     * receives an issue: QUARANTINE_STATUS_ERROR_EXTERNAL_ABORT when the request was aborted
     * (its message is the reason; a null or empty reason reads "aborted, no reason given"),
     * and the activity completes with that status and "ErrorExternalAbort: " + that message;
     * QUARANTINE_STATUS_ERROR_TASK_NOT_FOUND when there was no posted, unlaunched request of
     * that ID; QUARANTINE_STATUS_ERROR_INTERNAL for a null request_id. */
    void (*abort_posted_task)(struct _QuarantineInterface* self, const char* request_id, const char* reason,
                              _QuarantineIssue** issue);
    /* 7-9. Launch a posted request of that kind. handler may be null. 1 launched (*task: the
     * task, *issue: null), 0 refused (*task: null, *issue: an issue:
     * QUARANTINE_STATUS_ERROR_TASK_NOT_FOUND for no posted request of that ID, or one launched
     * or aborted already; _ERROR_SHUTDOWN while the add-on stops; _ERROR_DISK_FULL when the
     * launch cannot be stored; _ERROR_INTERNAL). Returns at once: while
     * 32 launched tasks run, the task waits for its turn to start, in launch order (one
     * launched from a handler's call starts at once), so that a batch of thousands holds the
     * memory of 32 tasks at a time; it can be cancelled meanwhile. */
    int32_t (*launch_task_to_perform_quarantine)(struct _QuarantineInterface* self, const char* request_id,
                                                 _PerformQuarantineActionHandler* handler, _QuarantineTask** task,
                                                 _QuarantineIssue** issue);
    int32_t (*launch_task_to_restore_from_quarantine)(struct _QuarantineInterface* self, const char* request_id,
                                                      _RestoreFromQuarantineActionHandler* handler,
                                                      _QuarantineTask** task, _QuarantineIssue** issue);
    int32_t (*launch_task_to_delete_from_quarantine)(struct _QuarantineInterface* self, const char* request_id,
                                                     _DeleteFromQuarantineActionHandler* handler,
                                                     _QuarantineTask** task, _QuarantineIssue** issue);
    /*
     * 10-13. Answer on the calling thread before returning, one callback call per row.
     * issue (may be null): an issue when the query failed, else null; rows reported before a
     * failure stay reported.
     */
    void (*list_archives)(struct _QuarantineInterface* self, const _QuarantineQueryParameters* parameters,
                          _QuarantineEntryCallback callback, void* context, _QuarantineIssue** issue);
    /* No call when the archive is not in quarantine. */
    void (*report_archive_info)(struct _QuarantineInterface* self, const char* archive_id,
                                _QuarantineEntryCallback callback, void* context, _QuarantineIssue** issue);
    void (*report_activities)(struct _QuarantineInterface* self,
                              const _QuarantineActivityQueryParameters* parameters,
                              _QuarantineActivityCallback callback, void* context, _QuarantineIssue** issue);
    void (*get_statistics)(struct _QuarantineInterface* self, _QuarantineStatisticsCallback callback,
                           void* context, _QuarantineIssue** issue);
    /* 14. *id: the listener's identifier (1, 2, ... never reused), or 0 when listener is null. */
    void (*register_listener)(struct _QuarantineInterface* self, _QuarantineListener* listener, uint32_t* id);
    /* 15. Once it returns, the listener is not called again (unless called from inside one of its
     * own calls, which then runs to its end): it waits for the listener's calls on other threads.
     * Two listeners that unregister each other from calls running at the same time on two
     * threads would wait for each other. */
    void (*unregister_listener)(struct _QuarantineInterface* self, uint32_t id);
} _QuarantineInterface;

/* ---- "quarantine/lower-interface" -------------------------------------------------------------- */

typedef struct _QuarantineLowerInterface {
    _CrttiInterface header;
    /* 1. Applies the policy; null revokes the applied one. Quarantine requests are posted
     * only while a policy is applied. A policy whose retention differs from the applied one's
     * also applies to the archives in quarantine: each is rescheduled to be deleted at its
     * quarantine time plus the new retention (at once when that has passed). Revoking keeps
     * the archives and their schedule. issue (may be null): an issue
     * (QUARANTINE_STATUS_ERROR_INTERNAL) on failure, else null. */
    void (*apply_policy)(struct _QuarantineLowerInterface* self, const _QuarantinePolicy* policy,
                         _QuarantineIssue** issue);
    /* 2. Another component restored a file while this add-on is not active: the file is
     * remembered as restored for event->ttl seconds. */
    void (*on_file_restored_from_quarantine_externally)(struct _QuarantineLowerInterface* self,
                                                        const _QuarantineFileRestorationEvent* event);
    /* 3. Replaces the sample-upload constraints. issue as for apply_policy. */
    void (*update_upload_constraints)(struct _QuarantineLowerInterface* self,
                                      const _SamplesUploadConfiguration* configuration, _QuarantineIssue** issue);
} _QuarantineLowerInterface;

/* ---- "quarantine/cleanset" --------------------------------------------------------------------- */

typedef struct _QuarantineCleansetInterface {
    _CrttiInterface header;
    /* 1 the file was restored and must not be quarantined again, 0 not, -1 no answer (no
     * path, no digest, or the cache could not be read). */
    int32_t (*is_file_restored_from_quarantine)(struct _QuarantineCleansetInterface* self,
                                                const _QuarantineCleansetRequest* request);
} _QuarantineCleansetInterface;

/* ---- "quarantine/sample-upload" ---------------------------------------------------------------- */

typedef struct _QuarantineSampleUploadInterface {
    _CrttiInterface header;
    /* 1. Offers an archive already in quarantine to the analysis server, under the upload
     * constraints: an internal upload activity starts, its identifier is written to
     * activity_id (follow it with report_activities). 1 posted, 0 refused (with an issue:
     * QUARANTINE_STATUS_ERROR_NO_ARCHIVE not in quarantine, QUARANTINE_STATUS_ERROR_NOT_ALLOWED
     * refused by the constraints, or the archive records no client identifier, ...). A refusal
     * writes the empty text to activity_id when it is not null. How the upload itself ends is
     * the activity's status. The server is told the client identifier recorded with the archive
     * (the entitlements' "client_id" of its quarantine request). */
    int32_t (*upload_archive)(struct _QuarantineSampleUploadInterface* self, const char* archive_id,
                              char activity_id[QUARANTINE_ACTIVITY_ID_SIZE], _QuarantineIssue** issue);
    /* 2. As 1, but the server is told client_id (its bytes as they are) instead of the one
     * recorded with the archive; null or empty: as 1. */
    int32_t (*upload_archive_for_client)(struct _QuarantineSampleUploadInterface* self,
                                         const char* archive_id, const char* client_id,
                                         char activity_id[QUARANTINE_ACTIVITY_ID_SIZE],
                                         _QuarantineIssue** issue);
} _QuarantineSampleUploadInterface;

#ifdef __cplusplus
}
#endif

#endif /* ABI_QUARANTINE_H */
