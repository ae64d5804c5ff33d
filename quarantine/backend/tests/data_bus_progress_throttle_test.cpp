#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "data_bus/data_bus_progress_throttle.h"

namespace {

using Quarantine::ProgressThrottle;

class ProgressThrottleTest : public ::testing::Test {
protected:
    ProgressThrottle throttle_{[this] { return now_; }};
    uint64_t now_ = 1000;
};

TEST_F(ProgressThrottleTest, WritesTheFirstReportThenOneAQuarterSecondApart) {
    struct Report {
        uint64_t after;  // milliseconds since the report before
        uint64_t done;
        bool written;
    };
    const uint64_t interval = ProgressThrottle::WRITE_INTERVAL_MILLISECONDS;
    const std::vector<Report> reports = {
        {0, 0, true},                // the first
        {1, 500, false},             // half of it: no matter
        {interval - 2, 600, false},  // a quarter second after the first less a millisecond
        {1, 700, true},              // a quarter second after the first
        {interval, 800, true},       //
        {1, 1000, false},            // the last waits for the completion
    };
    for (const Report& report : reports) {
        now_ += report.after;
        EXPECT_EQ(throttle_.ShouldWrite("a", report.done, 1000), report.written) << report.done;
    }
    EXPECT_EQ(throttle_.Finish("a"), ProgressThrottle::Progress(1000, 1000));
}

TEST_F(ProgressThrottleTest, FinishHandsBackTheLastUnwrittenReportOnce) {
    ASSERT_TRUE(throttle_.ShouldWrite("a", 1, 1000));
    EXPECT_FALSE(throttle_.ShouldWrite("a", 2, 1000));
    EXPECT_FALSE(throttle_.ShouldWrite("a", 3, 1000));
    EXPECT_EQ(throttle_.Finish("a"), ProgressThrottle::Progress(3, 1000));
    EXPECT_EQ(throttle_.Finish("a"), std::nullopt);
    // Forgotten: the next report is a first one again.
    EXPECT_TRUE(throttle_.ShouldWrite("a", 4, 1000));
}

TEST_F(ProgressThrottleTest, KeepsActivitiesApart) {
    ASSERT_TRUE(throttle_.ShouldWrite("a", 1, 1000));
    EXPECT_TRUE(throttle_.ShouldWrite("b", 1, 1000));
    EXPECT_FALSE(throttle_.ShouldWrite("a", 2, 1000));
    EXPECT_EQ(throttle_.Finish("b"), std::nullopt);
    EXPECT_EQ(throttle_.Finish("a"), ProgressThrottle::Progress(2, 1000));
}

}  // namespace
