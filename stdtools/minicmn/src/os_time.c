#include "minicmn/os_time.h"

#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

void minicmn_TimeNowUtc(minicmn_TimeValue* now) {
    struct timeval tv;
    if (gettimeofday(&tv, NULL) != 0) {
        now->seconds = 0;
        now->microseconds = 0;
        return;
    }
    now->seconds = (int64_t)tv.tv_sec;
    now->microseconds = (int64_t)tv.tv_usec;
}

uint64_t minicmn_GetMonotonicTimeInMilliseconds(void) {
    /* CLOCK_MONOTONIC does not count time spent in suspend, unlike CLOCK_BOOTTIME. */
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) abort();
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

/* Offset of local time from UTC in seconds, daylight saving included. The
 * offset is taken no earlier than 1970-01-02 so that the zone's rules are
 * those of a representable day. */
static long local_utc_offset(time_t seconds) {
    time_t t = seconds <= 86400 ? 86400 : seconds;
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

sds minicmn_FormatTimeISO(const minicmn_TimeValue* time, uint32_t flags) {
    time_t seconds = (time_t)time->seconds;
    struct tm fields;
    struct tm* broken =
        (flags & MINICMN_TIME_ISO_LOCAL) ? localtime_r(&seconds, &fields) : gmtime_r(&seconds, &fields);
    if (!broken) return sdsempty();

    /* tm_year + 1900 overflows an int for the last representable years. Years outside
     * 0000-9999 take the sign of ISO 8601's expanded form. */
    long long year = (long long)fields.tm_year + 1900;
    sds text = sdscatprintf(sdsempty(), year >= 0 && year <= 9999 ? "%04lld" : "%+05lld", year);
    text = sdscatprintf(text, "-%02d-%02dT%02d:%02d:%02d", fields.tm_mon + 1, fields.tm_mday,
                        fields.tm_hour, fields.tm_min, fields.tm_sec);
    if (flags & MINICMN_TIME_ISO_MILLISECONDS) {
        text = sdscatprintf(text, ".%03d", (int)(time->microseconds / 1000));
    } else if (flags & MINICMN_TIME_ISO_MICROSECONDS) {
        text = sdscatprintf(text, ".%06d", (int)time->microseconds);
    }
    if (!(flags & MINICMN_TIME_ISO_LOCAL)) return sdscat(text, "Z");

    long offset = local_utc_offset(seconds);
    long magnitude = offset < 0 ? -offset : offset;
    return sdscatprintf(text, "%c%02ld:%02ld", offset >= 0 ? '+' : '-', magnitude / 3600,
                        (magnitude % 3600) / 60);
}
