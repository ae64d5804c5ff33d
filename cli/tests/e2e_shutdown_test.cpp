#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/quarantine_batch.h"
#include "common/uuid.h"
#include "e2e_support.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/task_requests.h"

namespace {

using E2e::Rows;
using Quarantine::StatusCode;

// Holds its task at the first progress report until released, and keeps the outcome.
class HoldingCompletion : public Quarantine::NullAsyncCompletion {
public:
    void OnProgress(const std::string&, uint64_t, uint64_t) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_) {
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
    }
    void Completed(const std::string&, const std::optional<std::string>&, StatusCode status,
                   const Common::Error&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }

    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::optional<StatusCode> Status() {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
    std::optional<StatusCode> status_;
};

std::string Post(E2e::Installation& site, const std::string& file) {
    const std::string activityID = Common::NewUuidAsStringLower();
    Quarantine::PerformRequest request;
    request.file = file;
    request.threat = "Threat";
    request.initiator = "e2e";
    EXPECT_EQ(site.Backend().PostTaskToPerformQuarantine(activityID, request).status, StatusCode::Success);
    return activityID;
}

TEST(ShutdownEndToEndTest, StopCancelsTheRunningQuarantineAndStartsNoScheduledTask) {
    E2e::Installation site;
    QuarantineCtl::EmbeddedHost& host = site.Start();
    site.Backend().ApplyPolicy(E2e::Policy(3600));
    // An archive whose retention deletion waits in the schedule.
    QuarantineCtl::QuarantineBatch earlier(site.Backend(), "Threat", "e2e");
    earlier.Post({site.Sample("earlier.bin", "earlier")});
    earlier.Launch();
    const std::string kept = earlier.Wait(nullptr).at(0).archiveID.value_or("");

    const std::string content = E2e::PseudoRandomBytes(4 << 20, 5);
    const std::string running = site.Sample("running.bin", content);
    const std::string runningID = Post(site, running);
    const std::string late = site.Sample("late.bin", "late");
    const std::string lateID = Post(site, late);
    auto completion = std::make_shared<HoldingCompletion>();
    ASSERT_EQ(site.Backend().LaunchTask(runningID, completion).status, StatusCode::Success);
    completion->WaitUntilHeld();

    EXPECT_EQ(host.Session().PreStop(), 0);
    // No task starts once the shutdown is signalled.
    EXPECT_NE(site.Backend().LaunchTask(lateID, nullptr).status, StatusCode::Success);
    completion->Release();
    EXPECT_EQ(host.Session().Stop(), 0);
    EXPECT_EQ(completion->Status(), StatusCode::ErrorShutdown);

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
    EXPECT_EQ(site.Backend().GetStatistics(), 1u);
    EXPECT_EQ(site.Query("SELECT state, status FROM activities WHERE activity_id='" + runningID + "';"),
              (Rows{{"3", "2"}}));
}

}  // namespace
