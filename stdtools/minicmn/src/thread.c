/*
 * Starts threads with a chosen name, stack size and signal mask. The creator packs the function,
 * argument and name into a heap block, which the new thread copies and frees before it calls the
 * function. A joinable thread gets a reference-counted handle, while a detached one leaves nothing
 * to join. The macro must come before the first include to have an effect.
 */
#define _GNU_SOURCE /* pthread_setname_np */
#include "minicmn/thread.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

typedef struct {
    minicmn_ThreadFunc function;
    void* argument;
    char name[MINICMN_THREAD_NAME_MAX + 1]; /* empty: keep the inherited name */
} thread_start;

intptr_t minicmn_ThreadFree(void* object) {
    minicmn_Thread* thread = (minicmn_Thread*)object;
    return (intptr_t)minicmn_DataModelDecRef(&thread->header);
}

static void* thread_main(void* raw) {
    /* Copied to the thread's own stack so that the block can be freed now, even if the function
       never returns. */
    thread_start start = *(thread_start*)raw;
    free(raw);
    if (start.name[0]) pthread_setname_np(pthread_self(), start.name);
    start.function(start.argument);
    return NULL;
}

/* Returns 0 with the attributes set up, or an error number. *use_attributes
 * tells whether the thread gets them or the system's defaults. */
static int set_stack_size(pthread_attr_t* attributes, size_t stack_size, int* use_attributes) {
    long page = sysconf(_SC_PAGESIZE);
    size_t page_size = page > 0 ? (size_t)page : 4096;
    *use_attributes = 0;
    /* A size below one page, such as 0, means the soft stack limit of the process; if that is
       unlimited or cannot be read, the system's defaults apply. */
    if (stack_size < page_size) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
        stack_size = (size_t)limit.rlim_cur;
    }
    /* Rounds down to whole pages: with 4096-byte pages, 10000 becomes 8192. */
    stack_size -= stack_size % page_size;
    int result = pthread_attr_init(attributes);
    if (result != 0) return result;
    result = pthread_attr_setstacksize(attributes, stack_size);
    if (result != 0) {
        pthread_attr_destroy(attributes);
        return result;
    }
    *use_attributes = 1;
    return 0;
}

/* On success the new thread owns the start block; on failure it is freed here. The thread may
   already be running before *id is stored, so its function must not rely on that value. */
static int create_thread(const char* name, size_t stack_size, minicmn_ThreadFunc function, void* argument,
                         int detached, pthread_t* id) {
    pthread_attr_t attributes;
    int use_attributes;
    int result = set_stack_size(&attributes, stack_size, &use_attributes);
    if (result != 0) return result;

    thread_start* start = (thread_start*)calloc(1, sizeof(*start));
    if (!start) {
        if (use_attributes) pthread_attr_destroy(&attributes);
        return ENOMEM;
    }
    start->function = function;
    start->argument = argument;
    /* The block is zeroed and one byte longer than the copy limit, so a cut name is still
       terminated. */
    if (name) {
        /* Linux takes at most 15 bytes and refuses longer names outright. */
        strncpy(start->name, name, MINICMN_THREAD_NAME_MAX);
    }

    /* The new thread inherits the mask; only faults stay deliverable to it. */
    sigset_t blocked, saved;
    sigfillset(&blocked);
    static const int kFaults[] = {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV};
    for (size_t i = 0; i < sizeof(kFaults) / sizeof(kFaults[0]); ++i) sigdelset(&blocked, kFaults[i]);
    /* The mask is inherited at creation, so it is changed around pthread_create and then put back.
       This thread also holds off the blocked signals in between. */
    pthread_sigmask(SIG_SETMASK, &blocked, &saved);
    pthread_t thread;
    result = pthread_create(&thread, use_attributes ? &attributes : NULL, thread_main, start);
    pthread_sigmask(SIG_SETMASK, &saved, NULL);

    if (use_attributes) pthread_attr_destroy(&attributes);
    if (result != 0) {
        free(start);
        return result;
    }
    if (detached) pthread_detach(thread);
    *id = thread;
    return 0;
}

/* Returns a handle with one reference that is to be joined with minicmn_ThreadJoin; *thread is set
   only on success. */
int minicmn_ThreadCreate(const char* name, size_t stack_size, minicmn_ThreadFunc function, void* argument,
                         minicmn_Error** error, minicmn_Thread** thread) {
    minicmn_Thread* handle = (minicmn_Thread*)calloc(1, sizeof(*handle));
    if (!handle) return minicmn_SetError(error, MINICMN_POSIX_ERROR(ENOMEM));
    int result = create_thread(name, stack_size, function, argument, 0, &handle->thread);
    if (result != 0) {
        /* The header is not initialized yet, so the handle is freed directly, without the
           reference count. */
        free(handle);
        return minicmn_SetError(error, MINICMN_POSIX_ERROR(result));
    }
    minicmn_DataModelInit(&handle->header, minicmn_ThreadFree, handle);
    *thread = handle;
    return 0;
}

int minicmn_ThreadCreateDetached(const char* name, size_t stack_size, minicmn_ThreadFunc function,
                                 void* argument, minicmn_Error** error) {
    pthread_t thread;
    int result = create_thread(name, stack_size, function, argument, 1, &thread);
    if (result != 0) return minicmn_SetError(error, MINICMN_POSIX_ERROR(result));
    return 0;
}

/* Waits for the thread to end and discards its result. It may be called once per thread and does
   not drop the handle's reference. */
int minicmn_ThreadJoin(minicmn_Thread* thread, minicmn_Error** error) {
    int result = pthread_join(thread->thread, NULL);
    if (result != 0) return minicmn_SetError(error, MINICMN_POSIX_ERROR(result));
    return 0;
}
