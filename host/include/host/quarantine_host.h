/*
 * Hosting the quarantine add-on from C: the reference host, with its driver manager and process
 * view, runs the add-on on a state directory, and the caller uses the add-on's four tables
 * (abi/quarantine.h) as any host component does. Link with `pkg-config --libs quarantine-host`.
 *
 *     QuarantineHost* host;
 *     QuarantineHostTables tables;
 *     char* message = NULL;
 *     if (quarantine_host_open("/var/lib/quarantine", NULL, &host, &message) != QUARANTINE_HOST_OK ||
 *         quarantine_host_get_tables(host, &tables, &message) != QUARANTINE_HOST_OK) { ... }
 *     ... tables.quarantine->list_archives(tables.quarantine, NULL, callback, context, NULL); ...
 *     quarantine_host_close(host);
 *
 * The state directory is the one quarantinectl uses: the add-on's setup file, database,
 * archives and the host log ("host.log"). Opening it makes it (mode 0700) with a default
 * setup when it is missing, and refuses a directory, setup file, database or archive directory
 * that a user other than root or the caller's own could change. Only one process runs the
 * add-on on a state directory at a time: while quarantinectl or its service holds it, opening
 * fails with QUARANTINE_HOST_ERROR_BUSY naming the holder, and the host holds it until closed.
 * No policy is applied on the caller's behalf: quarantining needs one, so apply it through
 * the lower interface after opening.
 *
 * Ownership:
 *  - A QuarantineHost is the caller's and is closed exactly once, with quarantine_host_close.
 *  - The tables belong to the host: valid until it is closed, never released by the caller.
 *    Issues, tasks, handlers and listeners follow abi/quarantine.h.
 *  - A message handed out through a `message` out parameter is the caller's, freed with
 *    quarantine_host_free_message. A null `message` pointer asks for no message.
 *
 * Failures: every function answers QUARANTINE_HOST_OK (0) or one of the codes below. A
 * failure writes a message that says what failed and why to *message (when `message` is not
 * null) and null to its other out parameters; success leaves *message alone. No function lets
 * a C++ exception out.
 *
 * Threads: open, get the tables and close from one thread at a time. The tables' operations
 * may be called from any thread while the host is open, never once close has begun; the
 * add-on's completions and listeners come on its own threads. Close cancels the tasks still
 * running, and their handlers are called (with an ErrorCancel or ErrorShutdown status) before
 * it returns; a listener must be unregistered before close.
 */
#ifndef HOST_QUARANTINE_HOST_H
#define HOST_QUARANTINE_HOST_H

#include <stdint.h>

#include "abi/quarantine.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUARANTINE_HOST_API __attribute__((visibility("default")))
#else
#define QUARANTINE_HOST_API
#endif

/* Codes of the functions below; the numbers never change. */
#define QUARANTINE_HOST_OK 0
#define QUARANTINE_HOST_ERROR_ARGUMENT 1        /* a required argument was null */
#define QUARANTINE_HOST_ERROR_STATE_DIRECTORY 2 /* the state directory cannot be used, or is not trusted */
#define QUARANTINE_HOST_ERROR_BUSY 3            /* another process runs the add-on on it */
#define QUARANTINE_HOST_ERROR_ADDON 4           /* the add-on could not be loaded or started */
#define QUARANTINE_HOST_ERROR_NO_INTERFACE 5    /* the add-on offers no table of that identifier and version */
#define QUARANTINE_HOST_ERROR_INTERNAL 6        /* anything else, out of memory included */

typedef struct QuarantineHost QuarantineHost;

/*
 * Runs the add-on on `state_directory` (null: the one quarantinectl would use, from
 * $QUARANTINE_HOME or the user's ~/.quarantine) and starts it: its start-up recovery has run
 * and its scheduled work started when this returns. `addon_path` names the add-on file (null:
 * $QUARANTINE_ADDON when set, else "libquarantine.so" in the directory of this library; also
 * `pkg-config --variable=addon quarantine-host`). *host: the open host, or null on failure.
 */
QUARANTINE_HOST_API int32_t quarantine_host_open(const char* state_directory, const char* addon_path,
                                                 QuarantineHost** host, char** message);

/*
 * The add-on's table of that identifier when it follows `version` (QUARANTINE_*_VERSION) and
 * offers at least `operations` slots; *table: the table, cast it to its record type, or null
 * with QUARANTINE_HOST_ERROR_NO_INTERFACE.
 */
QUARANTINE_HOST_API int32_t quarantine_host_request_interface(QuarantineHost* host, const char* identifier,
                                                              uint32_t version, uint32_t operations,
                                                              _CrttiInterface** table, char** message);

/* Stops the add-on (running tasks are cancelled and end first), unloads it and gives the
 * state directory back. A null host does nothing. */
QUARANTINE_HOST_API void quarantine_host_close(QuarantineHost* host);

/* Frees a message handed out by these functions; null does nothing. */
QUARANTINE_HOST_API void quarantine_host_free_message(char* message);

/* The four tables, of the versions this header lays out. */
typedef struct QuarantineHostTables {
    _QuarantineInterface* quarantine;
    _QuarantineLowerInterface* lower;
    _QuarantineCleansetInterface* cleanset;
    _QuarantineSampleUploadInterface* sample_upload;
} QuarantineHostTables;

/* Fills `tables` with the versions the caller was compiled against; on failure every member is
 * null and the message names the table. */
static inline int32_t quarantine_host_get_tables(QuarantineHost* host, QuarantineHostTables* tables,
                                                 char** message) {
    _CrttiInterface* found[4] = {NULL, NULL, NULL, NULL};
    const char* const identifiers[4] = {QUARANTINE_INTERFACE, QUARANTINE_LOWER_INTERFACE,
                                        QUARANTINE_CLEANSET_INTERFACE, QUARANTINE_SAMPLE_UPLOAD_INTERFACE};
    const uint32_t versions[4] = {QUARANTINE_INTERFACE_VERSION, QUARANTINE_LOWER_INTERFACE_VERSION,
                                  QUARANTINE_CLEANSET_INTERFACE_VERSION,
                                  QUARANTINE_SAMPLE_UPLOAD_INTERFACE_VERSION};
    const uint32_t operations[4] = {QUARANTINE_INTERFACE_OPERATIONS, QUARANTINE_LOWER_INTERFACE_OPERATIONS,
                                    QUARANTINE_CLEANSET_INTERFACE_OPERATIONS,
                                    QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS};
    int32_t status = QUARANTINE_HOST_OK;
    int i;
    if (!tables) {
        /* answers with the argument failure and its message */
        return quarantine_host_request_interface(host, NULL, 0, 0, NULL, message);
    }
    for (i = 0; i < 4 && status == QUARANTINE_HOST_OK; ++i) {
        status = quarantine_host_request_interface(host, identifiers[i], versions[i], operations[i], &found[i],
                                                   message);
    }
    if (status != QUARANTINE_HOST_OK) {
        found[0] = found[1] = found[2] = found[3] = NULL;
    }
    tables->quarantine = (_QuarantineInterface*)found[0];
    tables->lower = (_QuarantineLowerInterface*)found[1];
    tables->cleanset = (_QuarantineCleansetInterface*)found[2];
    tables->sample_upload = (_QuarantineSampleUploadInterface*)found[3];
    return status;
}

#ifdef __cplusplus
}
#endif

#endif /* HOST_QUARANTINE_HOST_H */
