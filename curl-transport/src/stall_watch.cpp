/*
 * Measures progress in periods: enough bytes open a new one, and a period that runs its full time
 * without them is a stall.
 */
#include "stall_watch.h"

namespace CurlTransport {

StallWatch::StallWatch(uint32_t bytesPerSecond, uint32_t seconds, Clock::time_point start)
    : bytesPerPeriod_(static_cast<uint64_t>(bytesPerSecond) * seconds),
      seconds_(seconds),
      bytesPerSecond_(bytesPerSecond),
      periodStart_(start) {}

bool StallWatch::Stalled(uint64_t moved, Clock::time_point now) {
    // At 100 bytes per second for 60 seconds, 6000 bytes renew the period; 5999 after 60 seconds
    // are a stall.
    if (moved - movedAtPeriodStart_ >= bytesPerPeriod_) {
        periodStart_ = now;
        movedAtPeriodStart_ = moved;
        return false;
    }
    return now - periodStart_ >= std::chrono::seconds(seconds_);
}

std::string StallWatch::Description() const {
    return "Transfer stalled: less than " + std::to_string(bytesPerSecond_) + " byte(s) per second for " +
           std::to_string(seconds_) + " second(s)";
}

}  // namespace CurlTransport
