/*
 * Packs and unpacks the 16-bit MS-DOS date and time fields with plain multiplication and division,
 * in UTC.
 */
#include "dos_time.h"

namespace PkZip {

DosDateTime UnixToDosTime(time_t moment) {
    struct tm parts = {};
    gmtime_r(&moment, &parts);
    DosDateTime dos;
    // 13:45:31 gives 26624 + 1440 + 15 = 28079; the odd second is lost to the two-second
    // resolution.
    dos.time = static_cast<uint16_t>(parts.tm_hour * 2048 + parts.tm_min * 32 + parts.tm_sec / 2);
    dos.date =
        static_cast<uint16_t>((parts.tm_year + 1900 - 1980) * 512 + (parts.tm_mon + 1) * 32 + parts.tm_mday);
    return dos;
}

time_t DosToUnixTime(uint16_t date, uint16_t time) {
    struct tm parts = {};
    parts.tm_year = 1980 + date / 512 - 1900;
    parts.tm_mon = (date / 32) % 16 - 1;
    parts.tm_mday = date % 32;
    parts.tm_hour = time / 2048;
    parts.tm_min = (time / 32) % 64;
    parts.tm_sec = 2 * (time % 32);
    return timegm(&parts);
}

}  // namespace PkZip
