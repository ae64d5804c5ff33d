/*
 * Uses issues, tasks and the listener list from several threads while the add-on is at work. Two
 * tests take and drop references to one record on many threads, with the test holding a reference
 * of its own throughout, so the record must stay usable until that one goes. The other two remove
 * and add listeners during deliveries. Much of what they look for, such as a race or a double
 * free, shows best when they run under sanitizers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "quarantine_tables_support.h"

namespace {

using HostTest::RecordingHandler;
using HostTest::RecordingListener;

// With 2000 rounds each, the 8 threads make 16000 pairs of add_ref and release on one record.
constexpr int THREADS = 8;
constexpr int ROUNDS = 2000;

template <typename Body>
void RunOnThreads(Body body) {
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        // Each thread gets its own copy of body, but whatever body captured by reference is still
        // shared.
        threads.emplace_back(body);
    }
    for (std::thread& thread : threads) {
        // All threads end before the function returns, so bodies may refer to the caller's local
        // variables.
        thread.join();
    }
}

class RecordsConcurrencyTest : public HostTest::TablesTest {};

TEST_F(RecordsConcurrencyTest, ManyThreadsCountReferencesOfOneIssue) {
    _QuarantineIssue* issue = nullptr;
    // The null archive identifier is there to be refused, which is how the test comes by an issue.
    const _DeleteFromQuarantineRequest request{nullptr};
    ASSERT_EQ(Q().post_task_to_delete_from_quarantine(&Q(), &request, "x", &issue), 0);
    ASSERT_NE(issue, nullptr);
    RunOnThreads([issue] {
        for (int round = 0; round < ROUNDS; ++round) {
            // The caller's reference keeps the count at 1 or more, so no release in the loop can
            // free the issue under another thread.
            issue->add_ref(issue);
            EXPECT_STREQ(issue->message(issue), "No archive identifier in the delete request");
            EXPECT_EQ(issue->status_code(issue), QUARANTINE_STATUS_ERROR_INTERNAL);
            issue->release(issue);
        }
    });
    // The receiver's own reference frees it; a leak or a double free shows under the sanitizers.
    issue->release(issue);
}

TEST_F(RecordsConcurrencyTest, ATaskIsCountedAndCancelledWhileItCompletes) {
    ASSERT_FALSE(ApplyPolicy(86400));
    // 1 << 20 is 1048576 bytes, which makes the quarantine last longer and gives the cancellation
    // a chance to meet it in progress.
    const std::string path = NewFile("sample", std::string(1 << 20, 'x'));
    const _PerformQuarantineRequest request = QuarantineRequest(path);
    const std::string id = NewRequestID();
    ASSERT_EQ(Q().post_task_to_perform_quarantine(&Q(), &request, id.c_str(), nullptr), 1);
    RecordingHandler handler;
    _QuarantineTask* task = nullptr;
    ASSERT_EQ(Q().launch_task_to_perform_quarantine(&Q(), id.c_str(), handler.Perform(), &task, nullptr), 1);
    ASSERT_NE(task, nullptr);
    std::atomic<bool> cancelled{false};
    RunOnThreads([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            task->add_ref(task);
            EXPECT_EQ(std::string(task->activity_id(task)), id);
            // exchange returns the old value, so of the threads that reach round 1000 only the
            // first gets false and cancels.
            if (round == ROUNDS / 2 && !cancelled.exchange(true)) {
                task->cancel(task);
            }
            task->release(task);
        }
    });
    const std::optional<RecordingHandler::Completion> completion = handler.WaitCompleted();
    ASSERT_TRUE(completion);
    // Either the cancellation came in time or the quarantine had finished.
    EXPECT_TRUE(completion->status == QUARANTINE_STATUS_SUCCESS || completion->status == QUARANTINE_STATUS_ERROR_CANCEL)
        << completion->status;
    // Ties the status to the disk: after a success the file must be gone, after a cancellation it
    // must still be in place.
    EXPECT_EQ(completion->status == QUARANTINE_STATUS_SUCCESS, !TestSupport::Exists(path));
    // Still valid after the task ended, until the last release.
    EXPECT_EQ(std::string(task->activity_id(task)), id);
    task->release(task);
    EXPECT_TRUE(handler.WaitReleased());
}

TEST_F(RecordsConcurrencyTest, UnregisteringWaitsForTheListenersCallOnAnotherThread) {
    ASSERT_FALSE(ApplyPolicy(86400));
    RecordingListener blocked;
    RecordingListener witness;
    std::atomic<bool> entered{false};
    std::atomic<bool> proceed{false};
    blocked.OnEvent([&] {
        entered = true;
        // The limit lets the callback end even if the test fails to set proceed.
        const auto until = std::chrono::steady_clock::now() + HostTest::TASK_TIMEOUT;
        while (!proceed && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    uint32_t blockedID = 0;
    Q().register_listener(&Q(), blocked.Record(), &blockedID);
    const std::string first = Quarantined("first");
    ASSERT_FALSE(ApplyPolicy(0));

    std::atomic<bool> unregistered{false};
    std::thread unregister([&] {
        // Unregistering before the callback has started would find nothing to wait for and prove
        // nothing.
        while (!entered) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Q().unregister_listener(&Q(), blockedID);
        unregistered = true;
    });
    while (!entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // That a call does not return can't be observed directly, so it gets 200 milliseconds in which
    // to return too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(unregistered) << "unregister returned while the listener was still being called";
    // Has to come before the join: the other thread waits for the callback, and the callback waits
    // for this.
    proceed = true;
    unregister.join();
    EXPECT_TRUE(unregistered);

    uint32_t witnessID = 0;
    // The witness shows that the second deletion was delivered. Without it, a missing event at the
    // removed listener could just be late.
    Q().register_listener(&Q(), witness.Record(), &witnessID);
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string second = Quarantined("second");
    ASSERT_FALSE(ApplyPolicy(0));
    ASSERT_TRUE(witness.WaitForEvents(1));
    EXPECT_EQ(blocked.Events(), std::vector<std::string>{"deleted " + first});
}

TEST_F(RecordsConcurrencyTest, ListenersComeAndGoWhileEventsAreDelivered) {
    ASSERT_FALSE(ApplyPolicy(86400));
    std::vector<std::string> archives;
    for (int index = 0; index < 6; ++index) {
        archives.push_back(Quarantined("file" + std::to_string(index)));
    }
    RecordingListener steady;
    uint32_t steadyID = 0;
    Q().register_listener(&Q(), steady.Record(), &steadyID);
    std::atomic<bool> done{false};
    // Adds and removes a second listener without pause, so the list changes while the six
    // deletions are reported. The steady listener must still get an event for each archive.
    std::thread churn([&] {
        RecordingListener passing;
        while (!done) {
            uint32_t id = 0;
            Q().register_listener(&Q(), passing.Record(), &id);
            Q().unregister_listener(&Q(), id);
        }
    });
    ASSERT_FALSE(ApplyPolicy(0));
    EXPECT_TRUE(steady.WaitForEvents(archives.size()));
    // Ends the loop of the other thread; the join would not return otherwise.
    done = true;
    churn.join();
}

}  // namespace
