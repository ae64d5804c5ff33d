#include "common/os_time.h"

namespace Common {

TimeValue TimeNowUtc() {
    minicmn_TimeValue now;
    minicmn_TimeNowUtc(&now);
    return TimeValue{now.seconds, now.microseconds};
}

uint64_t GetMonotonicTimeInMilliseconds() { return minicmn_GetMonotonicTimeInMilliseconds(); }

std::string FormatTimeISO(const TimeValue& time, uint32_t flags) {
    minicmn_TimeValue value{time.seconds, time.microseconds};
    sds text = minicmn_FormatTimeISO(&value, flags);
    std::string result(text, sdslen(text));
    sdsfree(text);
    return result;
}

}  // namespace Common
