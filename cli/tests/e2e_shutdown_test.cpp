#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/uuid.h"
#include "e2e_support.h"

namespace {

using E2e::Rows;
// A quarantine's action handler that holds its task at the first progress report until
// released, and keeps the outcome. The add-on holds no reference on it (no add_ref slot).
class HoldingHandler {
public:
    HoldingHandler() : record_{this, &Completed, nullptr, nullptr, &Progress, nullptr} {}

    _PerformQuarantineActionHandler* Record() { return &record_; }

    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::optional<int32_t> Status() {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }

private:
    static HoldingHandler& From(_PerformQuarantineActionHandler* record) {
        return *static_cast<HoldingHandler*>(record->context);
    }
    static void Progress(_PerformQuarantineActionHandler* record, const char*, const _QuarantineProgress*) {
        HoldingHandler& self = From(record);
        std::unique_lock<std::mutex> lock(self.mutex_);
        if (!self.held_) {
            self.held_ = true;
            self.changed_.notify_all();
            self.changed_.wait(lock, [&self] { return self.released_; });
        }
    }
    static void Completed(_PerformQuarantineActionHandler* record, const char*, const char*, int32_t status,
                          _QuarantineIssue*) {
        HoldingHandler& self = From(record);
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.status_ = status;
    }

    _PerformQuarantineActionHandler record_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::optional<int32_t> status_;
};

// Launches a posted quarantine with the handler; whether it was launched.
bool Launch(E2e::Installation& site, const std::string& requestID, _PerformQuarantineActionHandler* handler) {
    _QuarantineTask* task = nullptr;
    _QuarantineIssue* issue = nullptr;
    const int32_t launched =
        site.Q().launch_task_to_perform_quarantine(&site.Q(), requestID.c_str(), handler, &task, &issue);
    if (task) {
        task->release(task);
    }
    QuarantineCtl::TakeIssue(issue);
    return launched == 1;
}

std::string Post(E2e::Installation& site, const std::string& file) {
    const std::string activityID = Common::NewUuidAsStringLower();
    EXPECT_FALSE(site.PostQuarantine(file, activityID));
    return activityID;
}

TEST(ShutdownEndToEndTest, StopCancelsTheRunningQuarantineAndStartsNoScheduledTask) {
    E2e::Installation site;
    QuarantineCtl::AddonHost& host = site.Start();
    ASSERT_FALSE(site.ApplyPolicy(3600));
    // An archive whose retention deletion waits in the schedule.
    const std::string kept =
        site.QuarantineFiles({site.Sample("earlier.bin", "earlier")}).at(0).archiveID.value_or("");

    const std::string content = E2e::PseudoRandomBytes(4 << 20, 5);
    const std::string running = site.Sample("running.bin", content);
    const std::string runningID = Post(site, running);
    const std::string late = site.Sample("late.bin", "late");
    const std::string lateID = Post(site, late);
    HoldingHandler handler;
    ASSERT_TRUE(Launch(site, runningID, handler.Record()));
    handler.WaitUntilHeld();

    EXPECT_EQ(host.Session().PreStop(), 0);
    // No task starts once the shutdown is signalled.
    EXPECT_FALSE(Launch(site, lateID, nullptr));
    handler.Release();
    EXPECT_EQ(host.Session().Stop(), 0);
    EXPECT_EQ(handler.Status(), QUARANTINE_STATUS_ERROR_SHUTDOWN);

    // The cancelled quarantine left the file where it was and no half-written archive.
    EXPECT_TRUE(E2e::SameContent(E2e::ReadFile(running), content));
    EXPECT_EQ(E2e::ReadFile(late), "late");
    EXPECT_EQ(E2e::FilesIn(site.DataPath()), std::vector<std::string>{kept + ".zip"});
    EXPECT_EQ(site.Query("SELECT archive FROM archives;"), (Rows{{kept}}));
    EXPECT_EQ(site.Query("SELECT state, status FROM activities WHERE activity_id='" + runningID + "';"),
              (Rows{{"3", "2"}}));
    EXPECT_TRUE(site.Query("SELECT * FROM activities WHERE name='DELETE';").empty());
    site.Stop();

    // After a restart the kept archive is still there and the interrupted work stays recorded.
    site.Start();
    EXPECT_EQ(site.Statistics(), 1u);
    EXPECT_EQ(site.Query("SELECT state, status FROM activities WHERE activity_id='" + runningID + "';"),
              (Rows{{"3", "2"}}));
}

}  // namespace
