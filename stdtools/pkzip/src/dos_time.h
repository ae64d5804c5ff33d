#pragma once

#include <cstdint>
#include <ctime>

namespace PkZip {

struct DosDateTime {
    uint16_t time = 0;
    uint16_t date = 0;
};

// The MS-DOS time and date of a moment, in UTC.
DosDateTime UnixToDosTime(time_t moment);
// The moment of an MS-DOS time and date read as UTC.
time_t DosToUnixTime(uint16_t date, uint16_t time);

}  // namespace PkZip
