/* Compiled as C: the public header must serve a host component written in C. */
#include "quarantine_c_client.h"

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

/* One record serves both launches: each handler's context points back here, so a callback that
   gets only its handler can still find the shared result. The two counters are atomic because
   callbacks may run on another thread while wait_done polls. status and archive_id are plain, so
   they may be read only after completed has been seen set. */
typedef struct Outcome {
    _PerformQuarantineActionHandler perform;
    _DeleteFromQuarantineActionHandler remove;
    atomic_int completed;
    /* Counts only what the other side takes through add_ref. The stack frame holding the handlers
       is not counted, so the value rests at 0. */
    atomic_int references;
    int32_t status;
    char archive_id[64];
} Outcome;

static Outcome* outcome_of(void* context) { return (Outcome*)context; }

/* Common end of both completions. A null archive_id is stored as an empty string, which the
   quarantine step later rejects; text beyond 63 characters is cut. */
static void record_completion(Outcome* outcome, const char* archive_id, int32_t status) {
    outcome->status = status;
    snprintf(outcome->archive_id, sizeof outcome->archive_id, "%s", archive_id ? archive_id : "");
    /* Stored last: a thread that sees the 1 also sees the status and identifier written before it. */
    atomic_store(&outcome->completed, 1);
}

static void perform_completed(_PerformQuarantineActionHandler* self, const char* activity_id,
                              const char* archive_id, int32_t status, _QuarantineIssue* issue) {
    (void)activity_id;
    (void)issue;
    record_completion(outcome_of(self->context), archive_id, status);
}

static void perform_add_ref(_PerformQuarantineActionHandler* self) {
    atomic_fetch_add(&outcome_of(self->context)->references, 1);
}

static void perform_release(_PerformQuarantineActionHandler* self) {
    atomic_fetch_sub(&outcome_of(self->context)->references, 1);
}

static void delete_completed(_DeleteFromQuarantineActionHandler* self, const char* activity_id,
                             const char* archive_id, int32_t status, _QuarantineIssue* issue) {
    (void)activity_id;
    (void)issue;
    record_completion(outcome_of(self->context), archive_id, status);
}

static void delete_add_ref(_DeleteFromQuarantineActionHandler* self) {
    atomic_fetch_add(&outcome_of(self->context)->references, 1);
}

static void delete_release(_DeleteFromQuarantineActionHandler* self) {
    atomic_fetch_sub(&outcome_of(self->context)->references, 1);
}

/* Waits up to a minute for the handler's completion and for its references to go. */
static int wait_done(Outcome* outcome) {
    const struct timespec pause = {0, 1000000};
    int waited;
    for (waited = 0; waited < 60000; ++waited) {
        /* Completion alone is not enough. The handlers live on the caller's stack, so returning
           while a reference is still held would leave the holder with a dangling pointer. */
        if (atomic_load(&outcome->completed) && atomic_load(&outcome->references) == 0) {
            return 1;
        }
        nanosleep(&pause, NULL);
    }
    return 0;
}

static void count_entry(const _QuarantineEntry* entry, void* context) {
    (void)entry;
    ++*(int*)context;
}

/* What a listing prints of an archive without opening it. */
typedef struct Reported {
    char threat[32];
    uint64_t filesize;
    uint64_t attributes;
} Reported;

/* Copies the values out during the call, so nothing is read through entry afterwards. The threat
   name is cut at 31 characters. */
static void copy_reported(const _QuarantineEntry* entry, void* context) {
    Reported* reported = (Reported*)context;
    snprintf(reported->threat, sizeof reported->threat, "%s", entry->threat);
    reported->filesize = entry->filesize;
    reported->attributes = entry->attributes;
}

/* The size of the file, or -1. */
static long file_size(const char* path) {
    long size = -1;
    FILE* file = fopen(path, "rb");
    if (file) {
        /* A failed open or seek leaves -1, and ftell gives -1 on its own failure, so the caller
           has one value to test. */
        if (fseek(file, 0, SEEK_END) == 0) {
            size = ftell(file);
        }
        fclose(file);
    }
    return size;
}

static void read_statistics(const _QuarantineStatistics* statistics, void* context) {
    *(uint32_t*)context = statistics->archives;
}

/* Takes over the issue: its message is formatted before the release, because the text may belong
   to the issue. Without an issue the text becomes, for example, "quarantine task: unexpected
   answer". The result is 1 so that callers can return it directly. */
static int fail(char* failure, size_t size, const char* step, _QuarantineIssue* issue) {
    snprintf(failure, size, "%s: %s", step, issue ? issue->message(issue) : "unexpected answer");
    if (issue) {
        issue->release(issue);
    }
    return 1;
}

int RunQuarantineCClient(_QuarantineInterface* quarantine, _QuarantineLowerInterface* lower,
                         _QuarantineCleansetInterface* cleanset, _QuarantineSampleUploadInterface* sample_upload,
                         const char* file_path, const char* id_prefix, char* failure, size_t failure_size) {
    Outcome outcome;
    _QuarantinePolicy policy = {"c-client", 86400, 600};
    _PerformQuarantineRequest request;
    _DeleteFromQuarantineRequest removal;
    _QuarantineCleansetRequest lookup = {NULL, NULL, NULL, NULL};
    _QuarantineIssue* issue = NULL;
    _QuarantineTask* task = NULL;
    char perform_id[40];
    char delete_id[40];
    char upload_id[QUARANTINE_ACTIVITY_ID_SIZE] = "unset";
    /* The 99 here and in archives are values the later checks reject, so a reader callback that is
       never called does not pass for a good answer. */
    Reported reported = {"", 0, 99};
    long size = -1;
    int listed = 0;
    uint32_t archives = 99;

    memset(&outcome, 0, sizeof outcome);
    outcome.perform.context = &outcome;
    outcome.perform.completed = perform_completed;
    outcome.perform.add_ref = perform_add_ref;
    outcome.perform.release = perform_release;
    outcome.remove.context = &outcome;
    outcome.remove.completed = delete_completed;
    outcome.remove.add_ref = delete_add_ref;
    outcome.remove.release = delete_release;
    /* A 24-character prefix and 12 zero-padded digits give 36 characters, such as
       00000000-0000-4000-8000-000000000001, which fit the 40-byte buffer with the terminator. The
       last digit keeps the two requests apart. */
    snprintf(perform_id, sizeof perform_id, "%s%012d", id_prefix, 1);
    snprintf(delete_id, sizeof delete_id, "%s%012d", id_prefix, 2);

    lower->apply_policy(lower, &policy, &issue);
    if (issue) {
        return fail(failure, failure_size, "apply policy", issue);
    }

    /* Measured before the quarantine, since the file is expected to leave its path. */
    size = file_size(file_path);
    memset(&request, 0, sizeof request);
    request.file_path = file_path;
    request.threat_name = "C.Test";
    if (!quarantine->post_task_to_perform_quarantine(quarantine, &request, perform_id, &issue)) {
        return fail(failure, failure_size, "post quarantine", issue);
    }
    /* Names the request only by perform_id, so it must have been posted under the same identifier
       before. */
    if (!quarantine->launch_task_to_perform_quarantine(quarantine, perform_id, &outcome.perform, &task, &issue)) {
        return fail(failure, failure_size, "launch quarantine", issue);
    }
    if (!task || strcmp(task->activity_id(task), perform_id) != 0) {
        return fail(failure, failure_size, "quarantine task", NULL);
    }
    /* The task was needed only for its identifier. The outcome arrives through the handler, so
       this reference can go before the wait. */
    task->release(task);
    /* wait_done has to be the first operand, as it is what makes status and archive_id readable. */
    if (!wait_done(&outcome) || outcome.status != QUARANTINE_STATUS_SUCCESS || !outcome.archive_id[0]) {
        return fail(failure, failure_size, "quarantine outcome", NULL);
    }

    quarantine->list_archives(quarantine, NULL, count_entry, &listed, &issue);
    if (issue || listed != 1) {
        return fail(failure, failure_size, "list archives", issue);
    }
    quarantine->report_archive_info(quarantine, outcome.archive_id, copy_reported, &reported, &issue);
    /* A size of -1 must be excluded before the cast, which would turn it into the largest
       uint64_t. */
    if (issue || strcmp(reported.threat, "C.Test") != 0 || size < 0 || reported.filesize != (uint64_t)size ||
        reported.attributes != 0) {
        return fail(failure, failure_size, "report archive", issue);
    }
    quarantine->get_statistics(quarantine, read_statistics, &archives, &issue);
    if (issue || archives != 1) {
        return fail(failure, failure_size, "statistics", issue);
    }
    lookup.path = file_path;
    if (cleanset->is_file_restored_from_quarantine(cleanset, &lookup) != -1) {
        return fail(failure, failure_size, "cleanset without digest", NULL);
    }
    /* The null test comes before status_code is called on the issue. upload_id started as "unset",
       so an empty string shows that the refusal cleared the buffer. */
    if (sample_upload->upload_archive(sample_upload, outcome.archive_id, upload_id, &issue) != 0 || !issue ||
        issue->status_code(issue) != QUARANTINE_STATUS_ERROR_NOT_ALLOWED || upload_id[0] != '\0') {
        return fail(failure, failure_size, "upload while uploads are off", issue);
    }
    issue->release(issue);
    /* The issue was expected and is now released. A stale pointer would make the later checks see
       a failure and use a freed record. */
    issue = NULL;

    removal.archive_id = outcome.archive_id;
    /* Still 1 from the quarantine, so wait_done would return at once with the old status. Clearing
       it after the launch could wipe out the new completion. */
    atomic_store(&outcome.completed, 0);
    if (!quarantine->post_task_to_delete_from_quarantine(quarantine, &removal, delete_id, &issue)) {
        return fail(failure, failure_size, "post delete", issue);
    }
    if (!quarantine->launch_task_to_delete_from_quarantine(quarantine, delete_id, &outcome.remove, NULL, &issue)) {
        return fail(failure, failure_size, "launch delete", issue);
    }
    if (!wait_done(&outcome) || outcome.status != QUARANTINE_STATUS_SUCCESS) {
        return fail(failure, failure_size, "delete outcome", NULL);
    }
    quarantine->get_statistics(quarantine, read_statistics, &archives, &issue);
    if (issue || archives != 0) {
        return fail(failure, failure_size, "statistics after delete", issue);
    }
    return 0;
}
