#pragma once

/* Mutexes and read-write locks, embedded by the caller in its own objects.
 * A failure to create or destroy one ends the process: it only happens on a
 * broken object or exhausted resources, and no caller could carry on. */

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t minicmn_Mutex;
typedef pthread_rwlock_t minicmn_RWMutex;

/* A recursive mutex: its owner may lock it again; each lock needs its unlock. */
void minicmn_MutexInit(minicmn_Mutex* mutex);
void minicmn_MutexDelete(minicmn_Mutex* mutex);
void minicmn_MutexLock(minicmn_Mutex* mutex);
void minicmn_MutexUnlock(minicmn_Mutex* mutex);

void minicmn_RWMutexInit(minicmn_RWMutex* lock);
void minicmn_RWMutexDelete(minicmn_RWMutex* lock);
void minicmn_RWMutexStartRead(minicmn_RWMutex* lock);
void minicmn_RWMutexEndRead(minicmn_RWMutex* lock);
void minicmn_RWMutexStartWrite(minicmn_RWMutex* lock);
void minicmn_RWMutexEndWrite(minicmn_RWMutex* lock);

#ifdef __cplusplus
}
#endif
