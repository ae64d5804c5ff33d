/*
 * Exercises the logger's waiting and its observer: a line logged on another thread must end a
 * wait, and the observer is called once a line is kept.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/logger.h"

namespace {

using namespace std::chrono_literals;

TEST(LoggerTest, WaitForSeesALineLoggedOnAnotherThread) {
    Host::Logger logger(nullptr);
    logger.Log(0, "quarantine", "early line");
    EXPECT_TRUE(logger.WaitFor(0, "early", 0ms));
    // Same text, other level: a line logged at level 0 doesn't satisfy a wait for level 1.
    EXPECT_FALSE(logger.WaitFor(1, "early", 0ms));

    std::thread writer([&logger] { logger.Log(2, "quarantine", "a late error line"); });
    // The line may come before or during the wait; 60s is just the limit after which the test
    // fails.
    EXPECT_TRUE(logger.WaitFor(2, "late error", 60s));
    writer.join();
}

TEST(LoggerTest, TheObserverSeesEveryLineAfterItWasKept) {
    Host::Logger logger(nullptr);
    std::vector<std::string> seen;
    size_t keptWhenSeen = 0;
    logger.SetObserver([&](const Host::Logger::Line& line) {
        seen.push_back(line.tag + ":" + line.text);
        // Calls back into the logger, so Log must not hold a non-recursive lock on the lines while
        // the observer runs.
        keptWhenSeen = logger.Lines().size();
    });
    logger.Log(0, "a", "one");
    logger.Log(-1, "b", "two");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:one", "b:two"}));
    EXPECT_EQ(keptWhenSeen, 2u);
    logger.SetObserver(nullptr);
    logger.Log(0, "a", "three");
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
