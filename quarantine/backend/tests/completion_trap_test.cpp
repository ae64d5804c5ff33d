/*
 * Feeds a completion by hand on the test's own thread: the outcome is delivered before Wait() is
 * called, so Wait() has to hand back what was stored, error text included, and must not block for
 * a later signal.
 */
#include <gtest/gtest.h>

#include "task_framework/completion_trap.h"

namespace Quarantine {
namespace {

TEST(CompletionTrapTest, WaitAfterCompletedReturnsTheStoredResult) {
    CompletionTrap trap;
    trap.OnProgress("id", 1, 2);
    trap.Completed("id", std::string("archive"), StatusCode::ErrorNotFound, COMMON_LOGIC_ERROR("missing"));
    const TaskResult result = trap.Wait();
    EXPECT_EQ(result.status, StatusCode::ErrorNotFound);
    EXPECT_EQ(result.error.ToCompactString(), "missing");
}

TEST(CompletionTrapTest, SuccessComesWithAnEmptyError) {
    CompletionTrap trap;
    trap.Completed("id", std::nullopt, StatusCode::Success, Common::Error());
    const TaskResult result = trap.Wait();
    EXPECT_EQ(result.status, StatusCode::Success);
    EXPECT_TRUE(result.error.Success());
}

}  // namespace
}  // namespace Quarantine
