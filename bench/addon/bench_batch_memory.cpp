// The peak memory of one batch of 5,000 small files quarantined through the add-on's tables:
// every file posted, then every one launched, then waited for, as a client of the tables
// does. Its own program, so that nothing else raises the peak it reports; the counters are
// the process's peak resident size (VmHWM) before and after the batch, in MiB, and the most
// threads it had meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "addon_site.h"

namespace {

constexpr size_t kFiles = 5000;
constexpr size_t kFileSize = 4096;

// The number of a line of /proc/self/status.
double StatusValue(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, key.size() + 1, key + ":") == 0) {
            return std::stod(line.substr(key.size() + 1));
        }
    }
    throw std::runtime_error("no " + key + " in /proc/self/status");
}

// A "kB" line of /proc/self/status, in MiB.
double StatusMiB(const std::string& key) { return StatusValue(key) / 1024.0; }

// The most threads the process had while it ran, sampled every few milliseconds: each task
// runs on a thread of its own, and what a task holds is held that many times over.
class ThreadCountSampler {
public:
    ThreadCountSampler() : sampler_([this] { Run(); }) {}
    ~ThreadCountSampler() {
        stop_ = true;
        sampler_.join();
    }
    double Peak() const { return peak_.load(); }

private:
    void Run() {
        while (!stop_) {
            peak_ = std::max(peak_.load(), StatusValue("Threads"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<double> peak_{0};
    std::thread sampler_;
};

// Counts the completions of the batch and the references the add-on holds on it.
class BatchHandler {
public:
    BatchHandler() : record_{this, &Completed, &AddRef, &Release, nullptr, nullptr} {}

    _PerformQuarantineActionHandler* Record() { return &record_; }

    // True once `count` tasks completed and every reference is back.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(10),
                                 [&] { return completed_ >= count && references_ == 0; });
    }
    size_t Failures() const { return failures_.load(); }

private:
    static BatchHandler* From(_PerformQuarantineActionHandler* record) {
        return static_cast<BatchHandler*>(record->context);
    }
    static void Completed(_PerformQuarantineActionHandler* record, const char*, const char*, int32_t status,
                          _QuarantineIssue*) {
        BatchHandler* self = From(record);
        if (status != QUARANTINE_STATUS_SUCCESS) {
            ++self->failures_;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->completed_;
        self->changed_.notify_all();
    }
    static void AddRef(_PerformQuarantineActionHandler* record) {
        BatchHandler* self = From(record);
        std::lock_guard<std::mutex> lock(self->mutex_);
        ++self->references_;
    }
    static void Release(_PerformQuarantineActionHandler* record) {
        BatchHandler* self = From(record);
        std::lock_guard<std::mutex> lock(self->mutex_);
        --self->references_;
        self->changed_.notify_all();
    }

    _PerformQuarantineActionHandler record_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t completed_ = 0;
    int64_t references_ = 0;
    std::atomic<size_t> failures_{0};
};

std::string RequestID(size_t index) {
    char id[64];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", index + 1);
    return id;
}

// Posts and launches every file; false (with the reason) when the add-on refused one.
bool QuarantineBatch(Bench::AddonSite& site, const std::vector<std::string>& files, BatchHandler& handler,
                     std::string& failure) {
    _QuarantineInterface& q = site.Q();
    for (size_t index = 0; index < files.size(); ++index) {
        const _PerformQuarantineRequest request{files[index].c_str(), "Bench.Threat", "bench", nullptr, 0,
                                                nullptr, 0};
        _QuarantineIssue* issue = nullptr;
        if (!q.post_task_to_perform_quarantine(&q, &request, RequestID(index).c_str(), &issue)) {
            failure = std::string("post: ") + (issue ? issue->message(issue) : "refused");
            if (issue) {
                issue->release(issue);
            }
            return false;
        }
    }
    for (size_t index = 0; index < files.size(); ++index) {
        _QuarantineTask* task = nullptr;
        _QuarantineIssue* issue = nullptr;
        if (!q.launch_task_to_perform_quarantine(&q, RequestID(index).c_str(), handler.Record(), &task, &issue)) {
            failure = std::string("launch: ") + (issue ? issue->message(issue) : "refused");
            if (issue) {
                issue->release(issue);
            }
            return false;
        }
        task->release(task);
    }
    return true;
}

void BM_PeakMemoryOfABatch(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Bench::AddonSite site;
        std::vector<std::string> files;
        for (size_t index = 0; index < kFiles; ++index) {
            files.push_back(site.Files() + "/small-" + std::to_string(index) + ".bin");
            TestSupport::WriteFile(files.back(), std::string(kFileSize, static_cast<char>('a' + index % 26)));
        }
        site.Start();
        site.ApplyPolicy(30 * 86400);
        const double before = StatusMiB("VmHWM");
        BatchHandler handler;
        std::string failure;
        ThreadCountSampler threads;
        state.ResumeTiming();
        if (!QuarantineBatch(site, files, handler, failure)) {
            state.SkipWithError(failure.c_str());
            break;
        }
        if (!handler.WaitFor(kFiles) || handler.Failures() != 0) {
            state.SkipWithError("a quarantine failed or did not end");
            break;
        }
        state.PauseTiming();
        state.counters["peak_MiB_before"] = before;
        state.counters["peak_MiB"] = StatusMiB("VmHWM");
        state.counters["peak_threads"] = threads.Peak();
        site.Stop();
        state.ResumeTiming();
    }
    state.counters["files_per_second"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kFiles), benchmark::Counter::kIsRate);
}

// One batch: the peak of a process only ever rises.
BENCHMARK(BM_PeakMemoryOfABatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
