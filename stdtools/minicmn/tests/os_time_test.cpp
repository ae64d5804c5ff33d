/*
 * Checks ISO 8601 formatting of time values in UTC and local time, and the two clocks. Format
 * hides the sds handling and returns a plain string, which is empty for times that cannot be
 * shown. Local-time cases depend on the TZ variable, a setting of the whole process, so
 * ScopedTimeZone changes it for one table row and then restores it.
 */
#include "minicmn/os_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

std::string Format(int64_t seconds, int64_t microseconds, uint32_t flags) {
    minicmn_TimeValue time{seconds, microseconds};
    sds text = minicmn_FormatTimeISO(&time, flags);
    std::string result(text, sdslen(text));
    sdsfree(text);
    return result;
}

// 2023-05-04 10:20:30.123456 UTC
constexpr int64_t kSeconds = 1683195630;
constexpr int64_t kMicros = 123456;

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied into old_ before setenv runs, because the pointer from getenv may no
        // longer be valid after TZ is changed.
        const char* old = std::getenv("TZ");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        setenv("TZ", zone, 1);
        // The C library has to be told to read TZ again; the destructor does the same after
        // restoring it.
        tzset();
    }
    ~ScopedTimeZone() {
        if (had_old_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            // An unset TZ is not the same as an empty one, which is why had_old_ is kept apart
            // from the text.
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool had_old_ = false;
    std::string old_;
};

TEST(FormatTimeISO, UtcForms) {
    // Fractions are cut and not rounded: 999999 microseconds give ".999", while 7 gives ".000007".
    // The limits come from tm_year, an int that counts from 1900: 2147483647 + 1900 is the year
    // 2147485547, and one second after its end the result is an empty string.
    struct Case {
        int64_t seconds;
        int64_t micros;
        uint32_t flags;
        const char* expected;
    } cases[] = {
        {kSeconds, kMicros, 0, "2023-05-04T10:20:30Z"},
        {kSeconds, kMicros, MINICMN_TIME_ISO_MILLISECONDS, "2023-05-04T10:20:30.123Z"},
        {kSeconds, kMicros, MINICMN_TIME_ISO_MICROSECONDS, "2023-05-04T10:20:30.123456Z"},
        // Milliseconds win over microseconds.
        {kSeconds, kMicros, MINICMN_TIME_ISO_MILLISECONDS | MINICMN_TIME_ISO_MICROSECONDS,
         "2023-05-04T10:20:30.123Z"},
        {kSeconds, 999999, MINICMN_TIME_ISO_MILLISECONDS, "2023-05-04T10:20:30.999Z"},
        {kSeconds, 7, MINICMN_TIME_ISO_MICROSECONDS, "2023-05-04T10:20:30.000007Z"},
        {0, 0, 0, "1970-01-01T00:00:00Z"},
        // Four-digit years are padded with zeros; others carry their sign.
        {-62135596800, 0, 0, "0001-01-01T00:00:00Z"},
        {-38647234677, 0, 0, "0745-04-27T01:02:03Z"},
        {-62167219200, 0, 0, "0000-01-01T00:00:00Z"},
        {-62198755200, 0, 0, "-0001-01-01T00:00:00Z"},
        {253402300799, 0, 0, "9999-12-31T23:59:59Z"},
        {253402300800, 0, 0, "+10000-01-01T00:00:00Z"},
        // The first and last times whose year fits the C library's calendar fields.
        {-67768040609740800, 0, 0, "-2147481748-01-01T00:00:00Z"},
        {67768036191676799, 0, 0, "+2147485547-12-31T23:59:59Z"},
        {67768036191676800, 0, 0, ""},
        {INT64_MAX, 0, 0, ""},
        {INT64_MIN, 0, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format(c.seconds, c.micros, c.flags), c.expected) << c.seconds << " flags " << c.flags;
    }
}

TEST(FormatTimeISO, LocalTimeCarriesItsOffset) {
    // The sign in a POSIX zone text is the reverse of the printed offset: "IST-5:30" is ahead of
    // UTC and prints +05:30, "BRT3" prints -03:00. For the CET rule, 10:20 UTC in May becomes
    // 12:20 with +02:00, while January has +01:00. Local time prints +00:00 for a zero offset and
    // not "Z".
    struct Case {
        const char* zone;
        int64_t seconds;
        const char* expected;
    } cases[] = {
        // Daylight saving counts in the offset.
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSeconds, "2023-05-04T12:20:30.123456+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1672531200, "2023-01-01T01:00:00.123456+01:00"},
        {"IST-5:30", kSeconds, "2023-05-04T15:50:30.123456+05:30"},
        {"BRT3", kSeconds, "2023-05-04T07:20:30.123456-03:00"},
        {"UTC0", kSeconds, "2023-05-04T10:20:30.123456+00:00"},
        {"IST-5:30", 0, "1970-01-01T05:30:00.123456+05:30"},
        {"BRT3", 0, "1969-12-31T21:00:00.123456-03:00"},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(Format(c.seconds, kMicros, MINICMN_TIME_ISO_LOCAL | MINICMN_TIME_ISO_MICROSECONDS),
                  c.expected)
            << c.zone;
    }
}

TEST(TimeNowUtc, FollowsTheSystemClock) {
    minicmn_TimeValue now;
    // The clock is read on both sides of the call, so the check holds even when a second boundary
    // falls in between.
    time_t before = time(nullptr);
    minicmn_TimeNowUtc(&now);
    time_t after = time(nullptr);
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
    EXPECT_GE(now.microseconds, 0);
    EXPECT_LT(now.microseconds, 1000000);
}

TEST(MonotonicClock, NeverGoesBack) {
    uint64_t previous = minicmn_GetMonotonicTimeInMilliseconds();
    for (int i = 0; i < 100000; ++i) {
        uint64_t now = minicmn_GetMonotonicTimeInMilliseconds();
        // Equal values are allowed, as many calls fall into the same millisecond.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

}  // namespace
