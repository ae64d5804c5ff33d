#pragma once

#include <cstdint>
#include <string>

#include "minicmn/os_time.h"

namespace Common {

// A wall-clock time: seconds since 1970-01-01 00:00:00 UTC and microseconds within that
// second (0 to 999999).
struct TimeValue {
    int64_t seconds = 0;
    int64_t microseconds = 0;

    bool operator==(const TimeValue& other) const noexcept {
        return seconds == other.seconds && microseconds == other.microseconds;
    }
    bool operator!=(const TimeValue& other) const noexcept { return !(*this == other); }
};

// The current time; 0 seconds and 0 microseconds when the clock cannot be read.
TimeValue TimeNowUtc();

// Milliseconds of a clock that never goes back and stands still while the machine sleeps.
uint64_t GetMonotonicTimeInMilliseconds();

// ISO 8601 text of a time; flags are the MINICMN_TIME_ISO_* values.
std::string FormatTimeISO(const TimeValue& time, uint32_t flags);

}  // namespace Common
