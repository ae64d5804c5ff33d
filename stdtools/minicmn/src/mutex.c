/*
 * Wraps pthread mutexes and read-write locks in functions that return no status. Setup and
 * teardown go through check, which prints the failed step and aborts the process, so callers have
 * no error to handle there. A lock has to be initialised before its first use and deleted only
 * when no thread holds it.
 */
#include "minicmn/mutex.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void check(int result, const char* what) {
    if (result == 0) return;
    /* pthread functions return the error number instead of setting errno, so result itself goes to
       strerror. */
    fprintf(stderr, "minicmn: %s failed: %s\n", what, strerror(result));
    abort();
}

void minicmn_MutexInit(minicmn_Mutex* mutex) {
    pthread_mutexattr_t attributes;
    check(pthread_mutexattr_init(&attributes), "mutex attribute initialisation");
    /* Lets the owning thread lock again without deadlock; it must then unlock as many times as it
       locked. */
    check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE), "recursive mutex attribute");
    check(pthread_mutex_init(mutex, &attributes), "mutex initialisation");
    pthread_mutexattr_destroy(&attributes);
}

void minicmn_MutexDelete(minicmn_Mutex* mutex) { check(pthread_mutex_destroy(mutex), "mutex destruction"); }

void minicmn_MutexLock(minicmn_Mutex* mutex) { pthread_mutex_lock(mutex); }

void minicmn_MutexUnlock(minicmn_Mutex* mutex) { pthread_mutex_unlock(mutex); }

void minicmn_RWMutexInit(minicmn_RWMutex* lock) {
    check(pthread_rwlock_init(lock, NULL), "read-write lock initialisation");
}

void minicmn_RWMutexDelete(minicmn_RWMutex* lock) {
    check(pthread_rwlock_destroy(lock), "read-write lock destruction");
}

void minicmn_RWMutexStartRead(minicmn_RWMutex* lock) { pthread_rwlock_rdlock(lock); }

void minicmn_RWMutexEndRead(minicmn_RWMutex* lock) { pthread_rwlock_unlock(lock); }

void minicmn_RWMutexStartWrite(minicmn_RWMutex* lock) { pthread_rwlock_wrlock(lock); }

void minicmn_RWMutexEndWrite(minicmn_RWMutex* lock) { pthread_rwlock_unlock(lock); }
