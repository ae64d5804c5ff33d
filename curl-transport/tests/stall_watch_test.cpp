#include "stall_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using CurlTransport::StallWatch;

// Synthetic times: the decision depends on the bytes counted and the time passed only.
TEST(StallWatch, StallsOnlyAfterAWholePeriodBelowTheSpeed) {
    struct Step {
        int64_t millisecond;
        uint64_t moved;
        bool stalled;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"nothing moves", {{999, 0, false}, {1000, 0, true}}},
        {"a trickle below the speed", {{500, 40, false}, {1000, 99, true}}},
        {"enough in each period", {{900, 100, false}, {1800, 200, false}, {2700, 300, false}, {3700, 399, true}}},
        {"a burst, then silence", {{100, 5000, false}, {1099, 5000, false}, {1100, 5000, true}}},
    };
    const StallWatch::Clock::time_point start{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StallWatch watch(100, 1, start);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.millisecond);
            EXPECT_EQ(watch.Stalled(step.moved, start + std::chrono::milliseconds(step.millisecond)), step.stalled);
        }
    }
    EXPECT_EQ(StallWatch(100, 1, start).Description(),
              "Transfer stalled: less than 100 byte(s) per second for 1 second(s)");
}

}  // namespace
