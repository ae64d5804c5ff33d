/*
 * Implements an event as a flag guarded by a mutex, with a condition variable to wake waiters.
 * Setting the flag lets waits succeed; a manual-reset event stays set until it is reset, while
 * otherwise each successful wait clears it. The flag persists, so a set that comes before the wait
 * is not lost, but several sets before one wait count once.
 */
#include "minicmn/event_condvar.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* The pthread calls return their error number instead of setting errno, hence strerror(result). */
static void check(int result, const char* what) {
    if (result == 0) return;
    fprintf(stderr, "minicmn: event %s failed: %s\n", what, strerror(result));
    abort();
}

void minicmn_EventInit(minicmn_Event* event, int manual_reset, int initially_set) {
    pthread_condattr_t attributes;
    check(pthread_condattr_init(&attributes), "attribute initialisation");
    /* Time-outs must not stretch or shrink when the wall clock is changed. */
    check(pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC), "clock selection");
    check(pthread_cond_init(&event->cond, &attributes), "condition initialisation");
    pthread_condattr_destroy(&attributes);
    check(pthread_mutex_init(&event->mutex, NULL), "mutex initialisation");
    event->manual_reset = manual_reset ? 1 : 0;
    event->signalled = initially_set ? 1 : 0;
}

void minicmn_EventDelete(minicmn_Event* event) {
    check(pthread_cond_destroy(&event->cond), "condition destruction");
    check(pthread_mutex_destroy(&event->mutex), "mutex destruction");
}

void minicmn_EventSet(minicmn_Event* event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = 1;
    /* Every waiter wakes, but without manual reset the first to get the mutex clears the flag and
       the others go back to waiting. */
    pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
}

void minicmn_EventReset(minicmn_Event* event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = 0;
    pthread_mutex_unlock(&event->mutex);
}

/* Called with the mutex held and the flag set. */
static void consume(minicmn_Event* event) {
    if (!event->manual_reset) event->signalled = 0;
}

void minicmn_EventWait(minicmn_Event* event) {
    pthread_mutex_lock(&event->mutex);
    while (!event->signalled) pthread_cond_wait(&event->cond, &event->mutex);
    consume(event);
    pthread_mutex_unlock(&event->mutex);
}

/* Returns 1 when the event was set and 0 on time-out. A time-out of 0 just polls the flag, and no
   value means forever: the largest is about 49.7 days. */
int minicmn_EventWaitWithTimeout(minicmn_Event* event, uint32_t timeout_ms) {
    pthread_mutex_lock(&event->mutex);
    if (!event->signalled && timeout_ms > 0) {
        /* One deadline for the whole wait, so spurious or consumed wake-ups
         * do not restart the time-out. */
        struct timespec deadline;
        /* Must be the clock chosen in minicmn_EventInit, or the deadline would be compared with an
           unrelated time. */
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += (time_t)(timeout_ms / 1000u);
        deadline.tv_nsec += (long)(timeout_ms % 1000u) * 1000000L;
        /* Both parts are below one second, so one carry is enough: 10.7 s plus 1500 ms gives 11 s
           and 1200000000 ns, which becomes 12 s and 200000000 ns. */
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        while (!event->signalled) {
            if (pthread_cond_timedwait(&event->cond, &event->mutex, &deadline) == ETIMEDOUT) break;
        }
    }
    /* The flag decides, not the wait's result, so an event set just as the time ran out still
       counts. */
    int set = event->signalled;
    if (set) consume(event);
    pthread_mutex_unlock(&event->mutex);
    return set;
}
