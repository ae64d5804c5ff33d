/*
 * Stands in for what surrounds the engine in its tests. A test passes Recorder::Setup() to the
 * engine and gives it TestTask objects with a RecordingCompletion; the engine calls back into
 * these from its threads, and the calls are kept as lines of text under a mutex. The test thread
 * blocks in a WaitFor function or WaitDone until what it needs has happened, then compares copies
 * of the records. Optional hooks let a test act or block inside a callback. The recorder must
 * outlive the engine, since the callbacks hold a plain pointer to it.
 */
#pragma once

// Tasks, completions and a recording backend for the engine's tests. Waits are bounded so
// that a fault shows as a failure, not as a hung test; nothing relies on their length.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/event_condvar.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/status/error_codes.h"
#include "engine/execution_system.h"
#include "quarantine/backend/task.h"

namespace Quarantine::Testing {

constexpr std::chrono::seconds kPatience{60};
// The same 60 seconds as kPatience, for Common::Event, which takes milliseconds; change both
// together.
constexpr uint32_t kPatienceMilliseconds = 60000;

// Ends the test program when the scope does not end in time, so that a deadlock in the
// engine shows as a failure of the test that caused it.
class HangGuard {
public:
    // The test's info is fetched here, on the thread that runs the test, and kept for the message.
    // Create the guard inside a running test, as gtest has no current test otherwise.
    HangGuard()
        : watch_([this, test = ::testing::UnitTest::GetInstance()->current_test_info()] {
              // Waits 2 * 60000 ms, which is 120 seconds, so that a single bounded wait in the
              // test can fail by itself first.
              if (!done_.WaitWithTimeout(2 * kPatienceMilliseconds)) {
                  std::fprintf(stderr, "%s.%s hangs\n", test->test_suite_name(), test->name());
                  std::abort();
              }
          }) {}
    ~HangGuard() {
        // Set must come before join: otherwise the join would sit out the 120 seconds and the
        // watcher would abort a test that had passed.
        done_.Set();
        watch_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    // Declared before watch_ because members are built in this order and the new thread uses done_
    // at once.
    Common::Event done_{true, false};
    std::thread watch_;
};

inline const char* RunTypeName(ActivityRunType runType) {
    return runType == ActivityRunType::Requested ? "Requested" : "Internal";
}

// The backend side of the engine: records every callback as one line, in call order.
class Recorder {
public:
    ExecutionSystemSetup Setup() {
        ExecutionSystemSetup setup;
        setup.logger = [this](int level, const std::string& text) {
            Add(logs_, std::to_string(level) + " " + text);
        };
        setup.emplaceNewActivity = [this](const NewActivityRequest& request) {
            // The hook runs without mutex_ held, so it may read or wait for other records; the
            // emplace line appears only once it returns.
            if (onEmplace) {
                onEmplace(request);
            }
            Add(events_, "emplace " + request.activityID + " " + RunTypeName(request.runType) + " " +
                             request.name + " " + request.archiveID.value_or("-"));
        };
        setup.eraseActivity = [this](const std::string& id) { Add(events_, "erase " + id); };
        setup.setActivityRunning = [this](const std::string& id) {
            if (onRunning) {
                onRunning(id);
            }
            Add(events_, "running " + id);
        };
        setup.setActivityCompleted = [this](const std::string& id, StatusCode status,
                                            const Common::Error& error) {
            Add(events_,
                "completed " + id + " " + ConvertStatusCodeToText(status) + " " + error.ToCompactString());
        };
        setup.setActivityProgress = [this](const std::string& id, uint64_t done, uint64_t total) {
            Add(events_, "progress " + id + " " + std::to_string(done) + "/" + std::to_string(total));
        };
        return setup;
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    // Events that start with the prefix, in order.
    std::vector<std::string> EventsStartingWith(const std::string& prefix) {
        return Select(Events(), prefix);
    }
    bool HasLog(const std::string& line) {
        const std::vector<std::string> logs = Logs();
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    // Index of the first log line equal to `line`, or -1.
    long LogIndex(const std::string& line) {
        // One copy serves both the search and the subtraction; iterators from two calls of Logs()
        // would belong to different vectors.
        const std::vector<std::string> logs = Logs();
        const auto found = std::find(logs.begin(), logs.end(), line);
        return found == logs.end() ? -1 : static_cast<long>(found - logs.begin());
    }

    bool WaitForEvent(const std::string& line) {
        return WaitUntil([&] { return std::find(events_.begin(), events_.end(), line) != events_.end(); });
    }
    bool WaitForLog(const std::string& line) {
        return WaitUntil([&] { return std::find(logs_.begin(), logs_.end(), line) != logs_.end(); });
    }
    // True at `count` or more, so a test for an exact number still has to check the size
    // afterwards.
    bool WaitForEventCount(const std::string& prefix, size_t count) {
        return WaitUntil([&] { return Select(events_, prefix).size() >= count; });
    }

    // Hooks run before the record is made, on the engine's thread.
    std::function<void(const NewActivityRequest&)> onEmplace;
    std::function<void(const std::string&)> onRunning;

private:
    static std::vector<std::string> Select(const std::vector<std::string>& lines, const std::string& prefix) {
        std::vector<std::string> selected;
        // A line shorter than the prefix just compares as different. "progress a" also selects
        // "progress ab 1/2", so end the prefix with a space where an ID must match as a whole.
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(selected),
                     [&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
        return selected;
    }
    void Add(std::vector<std::string>& lines, std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines.push_back(std::move(line));
        changed_.notify_all();
    }
    template <typename Predicate>
    bool WaitUntil(Predicate predicate) {
        // The predicate runs with mutex_ held and must read events_ or logs_ directly; calling
        // Events() there would lock the mutex twice. It is tested before the first sleep, so a
        // line recorded earlier counts too.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, predicate);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> logs_;
};

// What the test learns about one task object.
struct TaskProbe {
    // Atomic, since the engine's threads write while the test reads. The probe is held by shared
    // pointer so that the test can still read it when the task is gone.
    std::atomic<int> cancelCalls{0};
    std::atomic<int> performCalls{0};
    std::atomic<bool> destroyed{false};
};

// A task whose Perform is a function of the test's.
class TestTask : public Task {
public:
    using Body = std::function<TaskResult(TaskContext&)>;

    // The default probe is made anew at each call, so tasks share counts only when they are given
    // the same one.
    TestTask(std::string id, Body body, std::optional<std::string> archiveID = std::nullopt,
             std::shared_ptr<TaskProbe> probe = std::make_shared<TaskProbe>())
        : id_(std::move(id)),
          archiveID_(std::move(archiveID)),
          body_(std::move(body)),
          probe_(std::move(probe)) {}
    // Set before the members go, so body_ and what it captured may still be alive for a moment
    // after a test sees it.
    ~TestTask() override { probe_->destroyed = true; }

    bool IsTaskSystemCritical() const override { return critical; }
    const std::string& GetTaskID() const override { return id_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveID_; }
    const std::string& Describe() const override { return name; }
    TaskResult Perform(TaskContext& context) override {
        ++probe_->performCalls;
        return body_(context);
    }
    // Only counts and calls the hook; a body that waits ends only if onCancel or its own checks
    // end it.
    void Cancel() override {
        ++probe_->cancelCalls;
        if (onCancel) {
            onCancel();
        }
    }

    // Changes what GetArchiveID answers from now on.
    void SetArchiveID(std::optional<std::string> archiveID) { archiveID_ = std::move(archiveID); }

    bool critical = false;
    std::string name = "TEST";
    std::function<void()> onCancel;

private:
    const std::string id_;
    std::optional<std::string> archiveID_;
    Body body_;
    std::shared_ptr<TaskProbe> probe_;
};

inline TaskResult Succeed(TaskContext&) { return {StatusCode::Success, Common::Error()}; }

// A completion that records what it is told.
class RecordingCompletion : public AsyncCompletion {
public:
    void OnProgress(const std::string& id, uint64_t done, uint64_t total) override {
        Add(id + " progress " + std::to_string(done) + "/" + std::to_string(total));
    }
    void OnProcessTerminated(const std::string& id, const TerminatedProcessInfo& info) override {
        Add(id + " terminated " + std::to_string(info.processID) + " " + info.imagePath);
    }
    void Completed(const std::string& id, const std::optional<std::string>& archiveID, StatusCode status,
                   const Common::Error& error) override {
        if (onCompleted) {
            onCompleted(id);
        }
        Add(id + " completed " + archiveID.value_or("-") + " " + ConvertStatusCodeToText(status) + " " +
            error.ToCompactString());
        ++completedCalls;
        // Set last: once WaitDone returns true, the completed line is in Calls() and
        // completedCalls counts it. A second completion shows in those two, not in `done`.
        done.Set();
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool WaitDone() { return done.WaitWithTimeout(kPatienceMilliseconds); }

    std::function<void(const std::string&)> onCompleted;
    std::atomic<int> completedCalls{0};
    Common::Event done{true, false};

private:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace Quarantine::Testing
