#pragma once

/* Events: a flag that threads wait for.
 *
 * Setting an event wakes every waiter. A manual-reset event stays set until
 * it is reset; an auto-reset event is cleared by the wait that sees it set,
 * so one waiter consumes one setting. A failure to create or destroy an
 * event ends the process. */

#include <pthread.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _minicmn_Event {
    pthread_cond_t cond; /* waits on the monotonic clock */
    pthread_mutex_t mutex;
    uint8_t manual_reset;
    uint8_t signalled; /* read and written under mutex only */
} minicmn_Event;

void minicmn_EventInit(minicmn_Event* event, int manual_reset, int initially_set);
void minicmn_EventDelete(minicmn_Event* event);

void minicmn_EventSet(minicmn_Event* event);
void minicmn_EventReset(minicmn_Event* event);

/* Waits until the event is set. */
void minicmn_EventWait(minicmn_Event* event);

/* Waits at most timeout_ms milliseconds, counted from the call, for the event
 * to be set; non-zero when it was. A time-out of 0 only tests the event. */
int minicmn_EventWaitWithTimeout(minicmn_Event* event, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
