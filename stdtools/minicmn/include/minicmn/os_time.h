#pragma once

/* Wall-clock time values, the monotonic clock and ISO 8601 time text. */

#include <stdint.h>

#include "minicmn/sds.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Seconds since 1970-01-01 00:00:00 UTC and microseconds within that second
 * (0 to 999999). */
typedef struct _minicmn_TimeValue {
    int64_t seconds;
    int64_t microseconds;
} minicmn_TimeValue;

/* Flags of minicmn_FormatTimeISO. */
#define MINICMN_TIME_ISO_LOCAL 1u        /* local time with its UTC offset, else UTC with "Z" */
#define MINICMN_TIME_ISO_MILLISECONDS 2u /* ".mmm" */
#define MINICMN_TIME_ISO_MICROSECONDS 4u /* ".uuuuuu", only without MINICMN_TIME_ISO_MILLISECONDS */

/* The current wall-clock time; both members are 0 when the clock cannot be read. */
void minicmn_TimeNowUtc(minicmn_TimeValue* now);

/* Milliseconds of a clock that never goes back and stands still while the
 * machine sleeps; its start is unspecified. */
uint64_t minicmn_GetMonotonicTimeInMilliseconds(void);

/* ISO 8601 text of a time, e.g. "2023-05-04T10:20:30.123Z" or
 * "2023-05-04T12:20:30.123456+02:00"; years outside 0000-9999 are written with
 * their sign ("-0001", "+10000"); empty for a time whose year does not fit the
 * C library's calendar fields. The caller frees it with sdsfree. */
sds minicmn_FormatTimeISO(const minicmn_TimeValue* time, uint32_t flags);

#ifdef __cplusplus
}
#endif
