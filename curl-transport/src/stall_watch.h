#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace CurlTransport {

// Decides when a transfer has stalled: fewer than `bytesPerSecond` × `seconds` bytes moved
// (either way) in `seconds` seconds. Each time that many have moved, a new period starts.
// Counts from the job's start, so a connection or TLS handshake that never completes
// stalls as well.
class StallWatch {
public:
    using Clock = std::chrono::steady_clock;

    StallWatch(uint32_t bytesPerSecond, uint32_t seconds, Clock::time_point start);

    // `moved`: the bytes the transfer has sent and received so far.
    bool Stalled(uint64_t moved, Clock::time_point now);

    // The completion message of a stalled transfer.
    std::string Description() const;

private:
    const uint64_t bytesPerPeriod_;
    const uint32_t seconds_;
    const uint32_t bytesPerSecond_;
    Clock::time_point periodStart_;
    uint64_t movedAtPeriodStart_ = 0;
};

}  // namespace CurlTransport
