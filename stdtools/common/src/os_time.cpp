/*
 * Carries seconds and microseconds between TimeValue and the C layer's time struct, both for
 * reading the clock and for ISO text, whose C string AdoptSds copies and frees.
 */
#include "common/os_time.h"

#include "sds_string.h"

namespace Common {

TimeValue TimeNowUtc() {
    minicmn_TimeValue now;
    minicmn_TimeNowUtc(&now);
    return TimeValue{now.seconds, now.microseconds};
}

uint64_t GetMonotonicTimeInMilliseconds() { return minicmn_GetMonotonicTimeInMilliseconds(); }

std::string FormatTimeISO(const TimeValue& time, uint32_t flags) {
    minicmn_TimeValue value{time.seconds, time.microseconds};
    return AdoptSds(minicmn_FormatTimeISO(&value, flags));
}

}  // namespace Common
