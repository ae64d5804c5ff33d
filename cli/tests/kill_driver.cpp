// quarantine-kill-driver --home DIR --file PATH --stop-at POINT
//
// Quarantines one file with the add-on on the state directory DIR and stops at POINT: it prints
// "stopped" and waits to be killed, on the thread that reached the point (the task's own thread
// for points inside the task). When the quarantine ends without reaching the point it prints
// "finished <status>" and exits 0. Exit status 2 for bad arguments or a failed start.

#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cli/default_policy.h"
#include "cli/embedded_host.h"
#include "cli/state_home.h"
#include "common/uuid.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/task_requests.h"

namespace {

// A safety net: a driver that nobody kills ends by itself.
constexpr unsigned STOPPED_LIFETIME_SECONDS = 600;
constexpr uint64_t BACKUP_END = 80000;

enum class PointKind { LogLine, BackupProgress, FinalProgress, Completion };

struct Point {
    PointKind kind;
    const char* fragment;  // of the log line
};

// In the order a quarantine passes them.
const std::map<std::string, Point>& Points() {
    static const std::map<std::string, Point> points = {
        {"posted", {PointKind::LogLine, "Successfully posted task("}},
        {"launched", {PointKind::LogLine, "has been launched successfully"}},
        {"backing-up", {PointKind::BackupProgress, nullptr}},
        {"archived", {PointKind::LogLine, "has been archived successfully"}},
        {"deleting", {PointKind::LogLine, "deleting original sample"}},
        {"deleted", {PointKind::LogLine, "has been deleted successfully"}},
        {"finishing", {PointKind::FinalProgress, nullptr}},
        {"quarantined", {PointKind::LogLine, "has been quarantined successfully"}},
        {"completed", {PointKind::Completion, nullptr}},
    };
    return points;
}

[[noreturn]] void StopHere() {
    static const char line[] = "stopped\n";
    (void)!::write(STDOUT_FILENO, line, sizeof line - 1);
    ::alarm(STOPPED_LIFETIME_SECONDS);
    for (;;) {
        ::pause();
    }
}

class StoppingCompletion : public Quarantine::NullAsyncCompletion {
public:
    explicit StoppingCompletion(PointKind stopAt) : stopAt_(stopAt) {}

    void OnProgress(const std::string&, uint64_t done, uint64_t total) override {
        if ((stopAt_ == PointKind::BackupProgress && done > 0 && done < BACKUP_END) ||
            (stopAt_ == PointKind::FinalProgress && total != 0 && done == total)) {
            StopHere();
        }
    }

    void Completed(const std::string&, const std::optional<std::string>&, Quarantine::StatusCode status,
                   const Common::Error&) override {
        if (stopAt_ == PointKind::Completion) {
            StopHere();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
        done_.notify_all();
    }

    Quarantine::StatusCode Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return status_.has_value(); });
        return *status_;
    }

private:
    PointKind stopAt_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<Quarantine::StatusCode> status_;
};

int Run(const std::string& home, const std::string& file, const Point& point) {
    QuarantineCtl::EmbeddedHost host(QuarantineCtl::HostConfigFor(home), nullptr);
    if (point.kind == PointKind::LogLine) {
        const std::string fragment = point.fragment;
        host.Framework().Log().SetObserver([fragment](const Host::Logger::Line& line) {
            if (line.text.find(fragment) != std::string::npos) {
                StopHere();
            }
        });
    }
    host.Start();
    host.Backend().ApplyPolicy(QuarantineCtl::DefaultPolicy());
    const std::string activityID = Common::NewUuidAsStringLower();
    Quarantine::PerformRequest request;
    request.file = file;
    request.threat = "kill-test";
    request.initiator = "quarantine-kill-driver";
    const Quarantine::StatusResult posted = host.Backend().PostTaskToPerformQuarantine(activityID, request);
    Quarantine::StatusCode status = posted.status;
    if (status == Quarantine::StatusCode::Success) {
        auto completion = std::make_shared<StoppingCompletion>(point.kind);
        status = host.Backend().LaunchTask(activityID, completion).status;
        if (status == Quarantine::StatusCode::Success) {
            status = completion->Wait();
        }
    }
    std::printf("finished %s\n", Quarantine::ConvertStatusCodeToText(status).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home;
    std::string file;
    std::string stopAt;
    bool known = argc == 7;
    for (int i = 1; known && i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        std::string* value = name == "--home"      ? &home
                             : name == "--file"    ? &file
                             : name == "--stop-at" ? &stopAt
                                                   : nullptr;
        known = value != nullptr;
        if (known) {
            *value = argv[i + 1];
        }
    }
    const auto point = Points().find(stopAt);
    if (!known || home.empty() || file.empty() || point == Points().end()) {
        std::fprintf(stderr, "usage: quarantine-kill-driver --home DIR --file PATH --stop-at POINT\n");
        return 2;
    }
    try {
        return Run(home, file, point->second);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarantine-kill-driver: %s\n", e.what());
        return 2;
    }
}
