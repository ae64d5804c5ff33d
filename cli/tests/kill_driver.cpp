// quarantine-kill-driver --home DIR --file PATH --stop-at POINT
//
// Quarantines one file with the add-on file (loaded with dlopen, reached through its tables) on
// the state directory DIR and stops at POINT: it prints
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
#include <optional>
#include <string>

#include "cli/addon_host.h"
#include "cli/issue.h"
#include "cli/policy_note.h"
#include "cli/state_home.h"
#include "common/uuid.h"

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

// The quarantine's action handler; lives until the process ends.
class StoppingHandler {
public:
    explicit StoppingHandler(PointKind stopAt)
        : stopAt_(stopAt), record_{this, &Completed, nullptr, nullptr, &Progress, nullptr} {}

    _PerformQuarantineActionHandler* Record() { return &record_; }

    // The status name of the end.
    std::string Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return status_.has_value(); });
        return *status_;
    }

private:
    static StoppingHandler& From(_PerformQuarantineActionHandler* record) {
        return *static_cast<StoppingHandler*>(record->context);
    }
    static void Progress(_PerformQuarantineActionHandler* record, const char*, const _QuarantineProgress* progress) {
        const PointKind stopAt = From(record).stopAt_;
        if ((stopAt == PointKind::BackupProgress && progress->done > 0 && progress->done < BACKUP_END) ||
            (stopAt == PointKind::FinalProgress && progress->total != 0 && progress->done == progress->total)) {
            StopHere();
        }
    }
    static void Completed(_PerformQuarantineActionHandler* record, const char*, const char*, int32_t status,
                          _QuarantineIssue*) {
        StoppingHandler& self = From(record);
        if (self.stopAt_ == PointKind::Completion) {
            StopHere();
        }
        std::lock_guard<std::mutex> lock(self.mutex_);
        self.status_ = QuarantineCtl::StatusName(status);
        self.done_.notify_all();
    }

    PointKind stopAt_;
    _PerformQuarantineActionHandler record_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::optional<std::string> status_;
};

// The status name of a refusal.
std::string Refused(_QuarantineIssue* issue) {
    return QuarantineCtl::TakeIssue(issue).value_or(QuarantineCtl::Issue{0, "ErrorInternal", ""}).name;
}

int Run(const std::string& home, const std::string& file, const Point& point) {
    QuarantineCtl::AddonHost host(QuarantineCtl::HostConfigFor(home), QT_ADDON_PATH, nullptr);
    if (point.kind == PointKind::LogLine) {
        const std::string fragment = point.fragment;
        host.Framework().Log().SetObserver([fragment](const Host::Logger::Line& line) {
            if (line.text.find(fragment) != std::string::npos) {
                StopHere();
            }
        });
    }
    host.Start();
    _QuarantineInterface& table = *host.Tables().quarantine;
    QuarantineCtl::ApplyPolicy(*host.Tables().lower, QuarantineCtl::DefaultPolicy());
    _QuarantineIssue* issue = nullptr;
    const std::string activityID = Common::NewUuidAsStringLower();
    const _PerformQuarantineRequest request{file.c_str(), "kill-test", "quarantine-kill-driver", nullptr, 0, nullptr, 0};
    std::string status;
    if (table.post_task_to_perform_quarantine(&table, &request, activityID.c_str(), &issue) != 1) {
        status = Refused(issue);
    } else {
        static StoppingHandler handler(point.kind);
        _QuarantineTask* task = nullptr;
        if (table.launch_task_to_perform_quarantine(&table, activityID.c_str(), handler.Record(), &task, &issue) != 1) {
            status = Refused(issue);
        } else {
            task->release(task);
            status = handler.Wait();
        }
    }
    std::printf("finished %s\n", status.c_str());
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
