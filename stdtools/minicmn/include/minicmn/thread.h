#pragma once

/* Threads of the system.
 *
 * Every thread starts with all signals blocked except SIGILL, SIGTRAP,
 * SIGABRT, SIGFPE, SIGBUS and SIGSEGV, and carries its name (visible to
 * system tools) cut to what the platform accepts. */

#include <pthread.h>
#include <stddef.h>

#include "minicmn/data_model.h"
#include "minicmn/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest thread name the platform accepts, in bytes; longer names are cut. */
#define MINICMN_THREAD_NAME_MAX 15

/* The thread's body; its result is ignored. */
typedef void* (*minicmn_ThreadFunc)(void* argument);

/* Handle of a joinable thread. Releasing it (minicmn_DataFree) frees only the
 * handle: it neither joins nor detaches the thread. */
typedef struct _minicmn_Thread {
    minicmn_DataModelHeader header; /* release: minicmn_ThreadFree */
    pthread_t thread;
} minicmn_Thread;

intptr_t minicmn_ThreadFree(void* thread);

/* Starts a thread running function(argument). name may be NULL or empty. A
 * stack size of at least one page is rounded down to whole pages; 0 (or less
 * than a page) takes the process's stack limit, or the system's default when
 * that is unlimited. Returns 0 and the handle, or -1 and a POSIX error with
 * nothing left behind. */
int minicmn_ThreadCreate(const char* name, size_t stack_size, minicmn_ThreadFunc function, void* argument,
                         minicmn_Error** error, minicmn_Thread** thread);

/* The same for a thread that runs detached; no handle is returned. */
int minicmn_ThreadCreateDetached(const char* name, size_t stack_size, minicmn_ThreadFunc function,
                                 void* argument, minicmn_Error** error);

/* Waits for the thread's end. Returns 0, or -1 and a POSIX error. */
int minicmn_ThreadJoin(minicmn_Thread* thread, minicmn_Error** error);

#ifdef __cplusplus
}
#endif
