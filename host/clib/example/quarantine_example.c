/*
 * quarantine-example STATE_DIRECTORY FILE
 *
 * Hosts the quarantine add-on from C through libquarantine-host: applies a policy,
 * quarantines FILE, lists the archives, and restores FILE from its archive. It prints one line
 * per step:
 *
 *     quarantined FILE as ARCHIVE
 *     archive ARCHIVE LOCATION/NAME threat THREAT sha256 DIGEST
 *     restored ARCHIVE to FILE
 *
 * Build it with:  cc -std=c11 quarantine_example.c $(pkg-config --cflags --libs quarantine-host)
 * Exit status 0 when every step succeeded, 1 with the failure on standard error otherwise.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/quarantine_host.h"

/* A task's end as its handler saw it; completed and released come on the task's thread. */
typedef struct Outcome {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int completed;
    int references;
    int32_t status;
    char archive_id[64];
    char message[512];
} Outcome;

static void outcome_completed(Outcome* outcome, const char* archive_id, int32_t status, _QuarantineIssue* issue) {
    pthread_mutex_lock(&outcome->lock);
    outcome->completed = 1;
    outcome->status = status;
    snprintf(outcome->archive_id, sizeof outcome->archive_id, "%s", archive_id ? archive_id : "");
    snprintf(outcome->message, sizeof outcome->message, "%s", issue ? issue->message(issue) : "");
    pthread_cond_broadcast(&outcome->changed);
    pthread_mutex_unlock(&outcome->lock);
}

static void outcome_reference(Outcome* outcome, int change) {
    pthread_mutex_lock(&outcome->lock);
    outcome->references += change;
    pthread_cond_broadcast(&outcome->changed);
    pthread_mutex_unlock(&outcome->lock);
}

/* Until the task has ended and the add-on has let go of the handler. */
static void outcome_wait(Outcome* outcome) {
    pthread_mutex_lock(&outcome->lock);
    while (!outcome->completed || outcome->references != 0) {
        pthread_cond_wait(&outcome->changed, &outcome->lock);
    }
    pthread_mutex_unlock(&outcome->lock);
}

typedef struct Perform {
    _PerformQuarantineActionHandler handler;
    Outcome outcome;
} Perform;

static void perform_completed(_PerformQuarantineActionHandler* self, const char* activity_id,
                              const char* archive_id, int32_t status, _QuarantineIssue* issue) {
    (void)activity_id;
    outcome_completed(&((Perform*)self->context)->outcome, archive_id, status, issue);
}

static void perform_add_ref(_PerformQuarantineActionHandler* self) {
    outcome_reference(&((Perform*)self->context)->outcome, 1);
}

static void perform_release(_PerformQuarantineActionHandler* self) {
    outcome_reference(&((Perform*)self->context)->outcome, -1);
}

typedef struct Restore {
    _RestoreFromQuarantineActionHandler handler;
    Outcome outcome;
} Restore;

static void restore_completed(_RestoreFromQuarantineActionHandler* self, const char* activity_id,
                              const char* archive_id, int32_t status, _QuarantineIssue* issue) {
    (void)activity_id;
    outcome_completed(&((Restore*)self->context)->outcome, archive_id, status, issue);
}

static void restore_add_ref(_RestoreFromQuarantineActionHandler* self) {
    outcome_reference(&((Restore*)self->context)->outcome, 1);
}

static void restore_release(_RestoreFromQuarantineActionHandler* self) {
    outcome_reference(&((Restore*)self->context)->outcome, -1);
}

static int outcome_init(Outcome* outcome) {
    memset(outcome, 0, sizeof *outcome);
    if (pthread_mutex_init(&outcome->lock, NULL) != 0) {
        return 0;
    }
    if (pthread_cond_init(&outcome->changed, NULL) != 0) {
        pthread_mutex_destroy(&outcome->lock);
        return 0;
    }
    return 1;
}

static void outcome_destroy(Outcome* outcome) {
    pthread_cond_destroy(&outcome->changed);
    pthread_mutex_destroy(&outcome->lock);
}

/* A request identifier: a random lower-case version 4 UUID. */
static int new_request_id(char id[QUARANTINE_ACTIVITY_ID_SIZE]) {
    unsigned char bytes[16];
    FILE* random = fopen("/dev/urandom", "rb");
    size_t got = random ? fread(bytes, 1, sizeof bytes, random) : 0;
    if (random) {
        fclose(random);
    }
    if (got != sizeof bytes) {
        return 0;
    }
    bytes[6] = (unsigned char)((bytes[6] & 0x0f) | 0x40);
    bytes[8] = (unsigned char)((bytes[8] & 0x3f) | 0x80);
    snprintf(id, QUARANTINE_ACTIVITY_ID_SIZE,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
             bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
             bytes[12], bytes[13], bytes[14], bytes[15]);
    return 1;
}

static int failed(const char* step, const char* why) {
    fprintf(stderr, "quarantine-example: %s: %s\n", step, why && *why ? why : "failed");
    return 0;
}

/* Reports a refusal with the issue's message and releases the issue. */
static int refused(const char* step, _QuarantineIssue* issue) {
    failed(step, issue ? issue->message(issue) : NULL);
    if (issue) {
        issue->release(issue);
    }
    return 0;
}

static void print_entry(const _QuarantineEntry* entry, void* context) {
    (void)context;
    printf("archive %s %s/%s threat %s sha256 %s\n", entry->archive_id, entry->location, entry->file,
           entry->threat, entry->sha256);
}

static int quarantine_file(_QuarantineInterface* quarantine, const char* file, char* archive_id, size_t size) {
    _PerformQuarantineRequest request;
    _QuarantineIssue* issue = NULL;
    char id[QUARANTINE_ACTIVITY_ID_SIZE];
    Perform perform;
    int done = 0;

    if (!new_request_id(id)) {
        return failed("quarantine", "no random bytes for a request identifier");
    }
    memset(&request, 0, sizeof request);
    request.file_path = file;
    request.threat_name = "Example.Threat";
    request.initiator = "quarantine-example";
    if (!quarantine->post_task_to_perform_quarantine(quarantine, &request, id, &issue)) {
        return refused("post quarantine", issue);
    }
    if (!outcome_init(&perform.outcome)) {
        return failed("quarantine", "no lock for the handler");
    }
    perform.handler = (_PerformQuarantineActionHandler){&perform, perform_completed, perform_add_ref,
                                                        perform_release, NULL, NULL};
    if (!quarantine->launch_task_to_perform_quarantine(quarantine, id, &perform.handler, NULL, &issue)) {
        refused("launch quarantine", issue);
    } else {
        outcome_wait(&perform.outcome);
        if (perform.outcome.status != QUARANTINE_STATUS_SUCCESS) {
            failed("quarantine", perform.outcome.message);
        } else {
            snprintf(archive_id, size, "%s", perform.outcome.archive_id);
            printf("quarantined %s as %s\n", file, archive_id);
            done = 1;
        }
    }
    outcome_destroy(&perform.outcome);
    return done;
}

static int restore_file(_QuarantineInterface* quarantine, const char* archive_id, const char* file) {
    _RestoreFromQuarantineRequest request = {archive_id, NULL, 0};
    _QuarantineIssue* issue = NULL;
    char id[QUARANTINE_ACTIVITY_ID_SIZE];
    Restore restore;
    int done = 0;

    if (!new_request_id(id)) {
        return failed("restore", "no random bytes for a request identifier");
    }
    if (!quarantine->post_task_to_restore_from_quarantine(quarantine, &request, id, &issue)) {
        return refused("post restore", issue);
    }
    if (!outcome_init(&restore.outcome)) {
        return failed("restore", "no lock for the handler");
    }
    restore.handler = (_RestoreFromQuarantineActionHandler){&restore, restore_completed, restore_add_ref,
                                                            restore_release, NULL};
    if (!quarantine->launch_task_to_restore_from_quarantine(quarantine, id, &restore.handler, NULL, &issue)) {
        refused("launch restore", issue);
    } else {
        outcome_wait(&restore.outcome);
        if (restore.outcome.status != QUARANTINE_STATUS_SUCCESS) {
            failed("restore", restore.outcome.message);
        } else {
            printf("restored %s to %s\n", archive_id, file);
            done = 1;
        }
    }
    outcome_destroy(&restore.outcome);
    return done;
}

static int run(const QuarantineHostTables* tables, const char* file) {
    _QuarantinePolicy policy = {"example", 30u * 86400u, 7u * 86400u};
    _QuarantineIssue* issue = NULL;
    char archive_id[64];

    tables->lower->apply_policy(tables->lower, &policy, &issue);
    if (issue) {
        return refused("apply policy", issue);
    }
    if (!quarantine_file(tables->quarantine, file, archive_id, sizeof archive_id)) {
        return 0;
    }
    tables->quarantine->list_archives(tables->quarantine, NULL, print_entry, NULL, &issue);
    if (issue) {
        return refused("list archives", issue);
    }
    return restore_file(tables->quarantine, archive_id, file);
}

int main(int argc, char** argv) {
    QuarantineHost* host = NULL;
    QuarantineHostTables tables;
    char* message = NULL;
    int succeeded = 0;

    if (argc != 3) {
        fprintf(stderr, "usage: quarantine-example STATE_DIRECTORY FILE\n");
        return 1;
    }
    if (quarantine_host_open(argv[1], NULL, &host, &message) != QUARANTINE_HOST_OK) {
        failed("open", message);
    } else if (quarantine_host_get_tables(host, &tables, &message) != QUARANTINE_HOST_OK) {
        failed("tables", message);
    } else {
        succeeded = run(&tables, argv[2]);
    }
    quarantine_host_free_message(message);
    quarantine_host_close(host);
    fflush(stdout);
    return succeeded ? 0 : 1;
}
