/*
 * Stresses one execution system with scheduled, posted, deferred and child tasks while a separate
 * thread signals shutdown partway through the posting. Task bodies funnel into Work, which takes
 * queue locks and counts holders, while backend callbacks and completions tally activity ids under
 * one mutex. Once the posters and the stopper are joined and Shutdown has returned, the test
 * compares these tallies with the status each Post returned. Destroying the engine comes last, so
 * that the probes can show whether a task object survived or ran twice.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/event_condvar.h"
#include "execution_system_test_support.h"
#include "engine/execution_system.h"

namespace Quarantine::Testing {
namespace {

constexpr int kPosters = 3;
constexpr int kTasksPerPoster = 100;
constexpr int kScheduled = 60;
constexpr int kQueues = 30;
// Must stay below kPosters * kTasksPerPoster (180 against 300). Posters block after their first
// 100 posts until shutdown is signalled, so a higher threshold would never be reached and the test
// would hang.
constexpr int kShutdownAfterPosts = 180;
constexpr int kPostsAfterShutdown = 5;

// Counts how many tasks hold each queue at once.
struct QueueWatch {
    std::array<std::atomic<int>, kQueues> archiveHolders{};
    std::array<std::atomic<int>, kQueues> pathHolders{};
    // Never decremented, so an overlap at any moment still shows in the final check.
    std::atomic<int> sharedQueues{0};

    static void Enter(std::atomic<int>& holders, std::atomic<int>& shared) {
        // fetch_add returns the count before the increment, so a nonzero value means another task
        // was already inside.
        if (holders.fetch_add(1) != 0) {
            ++shared;
        }
    }
};

// What the backend saw of each activity.
struct ActivityCounts {
    std::mutex mutex;
    std::map<std::string, int> running;
    std::map<std::string, int> completed;
    std::map<std::string, int> completions;  // AsyncCompletion::Completed
};

class CountingCompletion : public NullAsyncCompletion {
public:
    explicit CountingCompletion(ActivityCounts& counts) : counts_(counts) {}
    void Completed(const std::string& id, const std::optional<std::string>&, StatusCode,
                   const Common::Error&) override {
        std::lock_guard<std::mutex> lock(counts_.mutex);
        ++counts_.completions[id];
    }

private:
    ActivityCounts& counts_;
};

// Holds the archive lock, and optionally a path lock, until return. The holder counts drop before
// the locks are released by their destructors; the reverse order would let the next holder enter
// early and report a false overlap.
TaskResult Work(TaskContext& context, QueueWatch& watch, int queue, bool alsoPath, int rounds) {
    auto archiveLock = context.LockTaskQueueByArchiveID("q" + std::to_string(queue));
    std::unique_ptr<TaskQueueLock> pathLock;
    if (alsoPath) {
        // Since 7 and 30 share no factor, each queue maps to its own path: queue 4 gives file 28,
        // queue 5 gives file 5. Tasks holding different archive queues therefore never compete for
        // one path here.
        pathLock = context.LockTaskQueueByFilePath("/stress/file" + std::to_string((queue * 7) % kQueues));
    }
    QueueWatch::Enter(watch.archiveHolders[queue], watch.sharedQueues);
    if (alsoPath) {
        QueueWatch::Enter(watch.pathHolders[(queue * 7) % kQueues], watch.sharedQueues);
    }
    TaskResult result{StatusCode::Success, {}};
    for (int round = 0; round < rounds; ++round) {
        if (context.IsCanceled()) {
            result = context.MakeCancelError();
            // Leaves the loop rather than the function, so the holder counts below are still
            // decremented.
            break;
        }
        context.ReportProgress(round, rounds);
        std::this_thread::yield();
    }
    if (alsoPath) {
        --watch.pathHolders[(queue * 7) % kQueues];
    }
    --watch.archiveHolders[queue];
    return result;
}

TEST(ExecutionSystemStressTest, EveryStartedTaskCompletesOnceAndQueuesStayExclusive) {
    HangGuard hangGuard;
    QueueWatch watch;
    ActivityCounts counts;
    Recorder recorder;
    ExecutionSystemSetup setup = recorder.Setup();
    setup.logger = [](int, const std::string&) {};
    setup.setActivityProgress = [](const std::string&, uint64_t, uint64_t) {};
    setup.setActivityRunning = [&counts](const std::string& id) {
        std::lock_guard<std::mutex> lock(counts.mutex);
        ++counts.running[id];
    };
    setup.setActivityCompleted = [&counts](const std::string& id, StatusCode, const Common::Error&) {
        std::lock_guard<std::mutex> lock(counts.mutex);
        ++counts.completed[id];
    };
    auto engine = CreateExecutionSystem(setup);

    // Probes of every task object made, so that none is left alive or run twice.
    std::mutex probesMutex;
    std::vector<std::shared_ptr<TaskProbe>> probes;
    // Task bodies call this while the test thread and posters do too, hence the mutex. It returns
    // a copy of the pointer, because a reference into the vector could dangle after another
    // push_back.
    auto newProbe = [&] {
        std::lock_guard<std::mutex> lock(probesMutex);
        probes.push_back(std::make_shared<TaskProbe>());
        return probes.back();
    };
    auto makeTask = [&](const std::string& id, int queue, int variant) {
        // id, queue and variant are copied because the body runs after makeTask has returned;
        // watch and newProbe are references and must outlive the tasks. The variant mixes
        // features: 21 runs a child and takes a path lock, 35 defers a task and runs a child.
        auto body = [&watch, &newProbe, id, queue, variant](TaskContext& context) -> TaskResult {
            if (variant % 5 == 0) {
                context.Defer(
                    0, std::make_unique<TestTask>(
                           id + "-next",
                           [&watch, queue](TaskContext& next) { return Work(next, watch, queue, false, 3); },
                           std::nullopt, newProbe()));
            }
            if (variant % 7 == 0) {
                // A child on another queue than the parent's, so that the two never wait on
                // each other.
                const int childQueue = (queue + 1) % kQueues;
                context.ExecuteChild(std::make_unique<TestTask>(
                    id + "-child",
                    [&watch, childQueue](TaskContext& child) {
                        return Work(child, watch, childQueue, false, 2);
                    },
                    std::nullopt, newProbe()));
            }
            return Work(context, watch, queue, variant % 3 == 0, 300);
        };
        return std::make_unique<TestTask>(id, body, "q" + std::to_string(queue), newProbe());
    };

    for (int i = 0; i < kScheduled; ++i) {
        auto task = makeTask("sched-" + std::to_string(i), i % kQueues, i);
        if (i % 2 == 0) {
            engine->ScheduleMonotonic(i % 4, std::move(task));
        } else {
            // Odd multiples of 3 get a time long past; other odd values are set an hour ahead, so
            // they should still be pending when shutdown comes.
            engine->ScheduleWallClock({i % 3 == 0 ? 1000 : Common::TimeNowUtc().seconds + 3600, 0},
                                      std::move(task));
        }
    }

    std::atomic<int> posts{0};
    Common::Event shutdownTime(true, false);
    Common::Event shutdownSignalled(true, false);
    std::mutex postedMutex;
    std::map<std::string, StatusCode> posted;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            std::mt19937 random(poster);
            for (int i = 0; i < kTasksPerPoster + kPostsAfterShutdown; ++i) {
                if (i == kTasksPerPoster) {
                    shutdownSignalled.Wait();
                }
                const std::string id = "p" + std::to_string(poster) + "-" + std::to_string(i);
                const int queue = static_cast<int>(random() % kQueues);
                const ActivityRunType runType =
                    i % 2 == 0 ? ActivityRunType::Internal : ActivityRunType::Requested;
                PostResult result = engine->Post(runType, makeTask(id, queue, i),
                                                 std::make_shared<CountingCompletion>(counts));
                // A null action skips the second random draw, so the queues a poster picks later
                // depend on which posts returned an action.
                if (result.action && random() % 4 == 0) {
                    result.action->Cancel();
                }
                {
                    std::lock_guard<std::mutex> lock(postedMutex);
                    posted[id] = result.status;
                }
                // The atomic increment gives each post a distinct number, so exactly one poster
                // sees 180 and sets the event.
                if (++posts == kShutdownAfterPosts) {
                    shutdownTime.Set();
                }
            }
        });
    }
    std::thread stopper([&] {
        shutdownTime.Wait();
        engine->SignalShutdown();
        shutdownSignalled.Set();
    });
    for (std::thread& poster : posters) {
        poster.join();
    }
    stopper.join();
    // Called after both joins, so no Post or SignalShutdown can overlap it.
    engine->Shutdown();

    EXPECT_EQ(watch.sharedQueues.load(), 0);
    int accepted = 0;
    for (const auto& [id, status] : posted) {
        const bool started = status == StatusCode::Success;
        accepted += started ? 1 : 0;
        // For "p1-104" the text after the dash is 104, which is at least 100, so that post must be
        // refused. Lower indexes may go either way, as they race with the stopper.
        const bool afterShutdown = std::stoi(id.substr(id.find('-') + 1)) >= kTasksPerPoster;
        EXPECT_TRUE(started ? !afterShutdown : status == StatusCode::ErrorShutdown)
            << id << " " << ConvertStatusCodeToText(status);
        // An id with no completion is inserted here with a count of 0, which is what a refused
        // post needs.
        EXPECT_EQ(counts.completions[id], started ? 1 : 0) << id;
    }
    // Guards against a run where every post was refused and the checks above proved little.
    EXPECT_GT(accepted, 0);
    for (const auto& [id, runs] : counts.running) {
        EXPECT_EQ(runs, 1) << id;
        EXPECT_EQ(counts.completed[id], 1) << id;
    }
    // The loop above inserted any running id missing from completed, so a size difference here
    // means an activity completed without being reported as running.
    EXPECT_EQ(counts.completed.size(), counts.running.size());
    // Explicit because the engine was declared before probes and newProbe; left to scope exit, it
    // would be destroyed after them, and the probes could not be checked.
    engine.reset();
    for (const auto& probe : probes) {
        EXPECT_TRUE(probe->destroyed);
        // At most one rather than exactly one, since refused posts and tasks still pending at
        // shutdown may never run.
        EXPECT_LE(probe->performCalls.load(), 1);
    }
}

}  // namespace
}  // namespace Quarantine::Testing
