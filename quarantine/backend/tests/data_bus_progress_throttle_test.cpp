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

TEST_F(ProgressThrottleTest, WritesTheFirstReportEveryPercentAndTheLast) {
    struct Report {
        uint64_t done;
        bool written;
    };
    // Of 1000: a percent is 10.
    const std::vector<Report> reports = {
        {0, true},    // the first
        {5, false},   // still 0 %
        {9, false},   //
        {10, true},   // 1 %
        {19, false},  //
        {35, true},   // 3 %
        {36, false},  //
        {1000, true}  // the last
    };
    for (const Report& report : reports) {
        EXPECT_EQ(throttle_.ShouldWrite("a", report.done, 1000), report.written) << report.done;
    }
    EXPECT_EQ(throttle_.Finish("a"), std::nullopt);
}

TEST_F(ProgressThrottleTest, WritesAgainAfterAQuarterSecondWithinOnePercent) {
    ASSERT_TRUE(throttle_.ShouldWrite("a", 0, 100000));
    now_ += ProgressThrottle::WRITE_INTERVAL_MILLISECONDS - 1;
    EXPECT_FALSE(throttle_.ShouldWrite("a", 10, 100000));
    now_ += 1;
    EXPECT_TRUE(throttle_.ShouldWrite("a", 20, 100000));
    EXPECT_FALSE(throttle_.ShouldWrite("a", 30, 100000));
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

TEST_F(ProgressThrottleTest, AZeroTotalIsWrittenEveryTime) {
    EXPECT_TRUE(throttle_.ShouldWrite("a", 0, 0));
    EXPECT_TRUE(throttle_.ShouldWrite("a", 0, 0));
}

}  // namespace
