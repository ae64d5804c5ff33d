#pragma once

// A backend on a real database file in a temporary directory, with the reference host's
// driver manager for file access, a log and a listener that record what they are told, and
// a second SQLite connection to look at (and prepare) the tables. Waits are bounded so that
// a fault shows as a failure, not as a hung test; nothing relies on their length.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/event_condvar.h"
#include "common/os_time.h"
#include "common/uuid.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/data_bus.h"
#include "quarantine/backend/data_bus_listener_interface.h"
#include "delete_from_quarantine/delete_from_quarantine.h"
#include "perform_quarantine/perform_quarantine.h"
#include "quarantine/backend/policy_config.h"
#include "quarantine/backend/process_cache_accessor.h"
#include "upload_constraints/upload_constraints.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/impersonation_provider.h"
#include "testsupport/driver_manager.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace Quarantine::Testing {

constexpr std::chrono::seconds kPatience{60};
constexpr uint32_t kPatienceMilliseconds = 60000;

// Waits on a condition that other threads change under `mutex`.
class Waitable {
protected:
    template <typename Predicate>
    bool WaitUntil(Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kPatience, predicate);
    }
    template <typename Change>
    void Update(Change change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// Every line the backend logs, as "<level> <text>".
class LogRecorder : public Waitable {
public:
    DataBusLogger Logger() {
        return [this](int level, const std::string& text) {
            Update([&] { lines_.push_back(std::to_string(level) + " " + text); });
        };
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool Has(const std::string& line) const {
        const std::vector<std::string> lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Lines that start with the prefix, in order.
    std::vector<std::string> StartingWith(const std::string& prefix) const {
        std::vector<std::string> selected;
        for (const std::string& line : Lines()) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                selected.push_back(line);
            }
        }
        return selected;
    }
    bool WaitFor(const std::string& line) {
        return WaitUntil([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }
    void Clear() {
        Update([&] { lines_.clear(); });
    }

private:
    std::vector<std::string> lines_;
};

// The component's side of the scheduled deletions.
class RecordingListener : public DataBusListenerInterface, public Waitable {
public:
    void OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive, StatusCode status,
                                                  const Common::Error&) override {
        Update(
            [&] { calls_.push_back("restored " + archive.archive + " " + ConvertStatusCodeToText(status)); });
    }
    void OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request, StatusCode status,
                                                const Common::Error&) override {
        Update(
            [&] { calls_.push_back("failed " + request.archiveID + " " + ConvertStatusCodeToText(status)); });
    }
    void OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) override {
        Update([&] { calls_.push_back("deleted " + archive.archive); });
    }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool WaitForCalls(size_t count) {
        return WaitUntil([&] { return calls_.size() >= count; });
    }

private:
    std::vector<std::string> calls_;
};

// What the caller of a launched task learns.
class RecordingCompletion : public AsyncCompletion, public Waitable {
public:
    void OnProgress(const std::string&, uint64_t done, uint64_t total) override {
        if (onProgress) {
            onProgress(done, total);
        }
        Update([&] { progress_.emplace_back(done, total); });
    }
    void OnProcessTerminated(const std::string&, const TerminatedProcessInfo&) override {}
    void Completed(const std::string&, const std::optional<std::string>&, StatusCode status,
                   const Common::Error& error) override {
        Update([&] {
            status_ = status;
            error_ = error.ToCompactString();
            completed_ = true;
        });
    }

    bool WaitCompleted() {
        return WaitUntil([&] { return completed_; });
    }
    StatusCode Status() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    std::string ErrorText() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    std::vector<std::pair<uint64_t, uint64_t>> Progress() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }

    // Runs on the task's thread before the report is recorded.
    std::function<void(uint64_t done, uint64_t total)> onProgress;

private:
    bool completed_ = false;
    StatusCode status_ = StatusCode::ErrorInternal;
    std::string error_;
    std::vector<std::pair<uint64_t, uint64_t>> progress_;
};

// Holds the task inside its first progress report until the test lets it go on.
class HeldCompletion : public RecordingCompletion {
public:
    HeldCompletion() {
        onProgress = [this](uint64_t, uint64_t) {
            if (!held_) {
                held_ = true;
                reached_.Set();
                release_.Wait();
            }
        };
    }
    bool WaitReached() { return reached_.WaitWithTimeout(kPatienceMilliseconds); }
    void Release() { release_.Set(); }

private:
    bool held_ = false;  // only the task's thread touches it
    Common::Event reached_{true, false};
    Common::Event release_{true, false};
};

// The component knows no user to act for.
class NoImpersonation : public ImpersonationAPI::ImpersonationProvider {
public:
    int32_t EnumerateImpersonationContexts(const ContextCallback&) override { return 0; }
};

// Stands in for the host's process view: the tests' samples are not native executables, so
// there is never a process to terminate.
class NoProcesses : public ProcessCacheAccessorInteface {
public:
    void TerminateAllRunningProcessesByImagePath(const std::string&, TerminateProcessListener&,
                                                 const LogCallback&) override {}
};

// A second connection to the backend's database file, for the test's own look at the tables.
class DatabaseFile {
public:
    explicit DatabaseFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &connection_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(connection_);
            sqlite3_close(connection_);
            throw std::runtime_error("cannot open " + path + ": " + message);
        }
        sqlite3_busy_timeout(connection_, kPatienceMilliseconds);
    }
    ~DatabaseFile() { sqlite3_close(connection_); }
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    void Execute(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(connection_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(sql + ": " + text);
        }
    }

    // Every row, each column as text ("NULL" for NULL), columns joined by "|".
    std::vector<std::string> Rows(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(connection_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(connection_));
        }
        std::vector<std::string> rows;
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (column > 0) {
                    row += "|";
                }
                const unsigned char* text = sqlite3_column_text(statement, column);
                row += text ? reinterpret_cast<const char*>(text) : "NULL";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(statement);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(connection_));
        }
        return rows;
    }

    std::string Value(const std::string& sql) {
        const std::vector<std::string> rows = Rows(sql);
        return rows.empty() ? "(none)" : rows.front();
    }

private:
    sqlite3* connection_ = nullptr;
};

using TestSupport::Exists;
using TestSupport::WriteFile;

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The pieces a backend is built from, with the database in "<dir>/db" and the archives in
// "<dir>/data".
class DataBusTest : public ::testing::Test {
protected:
    DataBusTest() {
        ::mkdir((dir_ / "db").c_str(), 0755);
        ::mkdir((dir_ / "files").c_str(), 0755);
        config_.storagePath = dir_ / "db/quarantine.db";
        config_.dataPath = dir_ / "data";
        config_.uploadsCachePath = dir_ / "uploads";
        config_.rootDirectory = dir_.Path();
        config_.active = true;
    }
    ~DataBusTest() override { Stop(); }

    void Start() {
        backend_ = CreateDataBus(config_, log_.Logger(), impersonation_, processCache_,
                                 driverManager_.Provider(), driverManager_.Decorator(), listener_);
    }
    void Stop() {
        if (backend_) {
            backend_->SignalShutdown();
            backend_->Shutdown();
            backend_.reset();
        }
    }
    void Restart() {
        Stop();
        Start();
    }
    DataBusInterface& Backend() { return *backend_; }
    DatabaseFile& Database() {
        if (!database_) {
            database_ = std::make_unique<DatabaseFile>(config_.storagePath);
        }
        return *database_;
    }

    // A file of `size` bytes under "<dir>/files".
    std::string NewFile(const std::string& name, size_t size = 1000) {
        const std::string path = dir_ / ("files/" + name);
        WriteFile(path, std::string(size, 'x'));
        return path;
    }
    PerformRequest QuarantineRequest(const std::string& path) const {
        PerformRequest request;
        request.file = path;
        request.threat = "EICAR";
        request.initiator = "test";
        return request;
    }
    void ApplyPolicy(uint32_t retention, uint32_t cleanset = 600, const std::string& name = "policy") {
        PolicyConfig policy;
        policy.name = name;
        policy.retention = retention;
        policy.cleanset = cleanset;
        Backend().ApplyPolicy(policy);
    }

    // Posts, launches and waits for the end of a quarantine; returns the new archive's ID.
    std::string Quarantine(const std::string& path) {
        const std::string id = Common::NewUuidAsStringLower();
        const StatusResult posted = Backend().PostTaskToPerformQuarantine(id, QuarantineRequest(path));
        EXPECT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
        auto completion = std::make_shared<RecordingCompletion>();
        const LaunchResult launched = Backend().LaunchTask(id, completion);
        EXPECT_EQ(launched.status, StatusCode::Success) << launched.error.ToCompactString();
        EXPECT_TRUE(completion->WaitCompleted());
        EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
        return Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(id));
    }

    // Fields of one activity row: "state|status|status_message".
    std::string Activity(const std::string& id) {
        return Database().Value("SELECT state,status,status_message FROM activities WHERE activity_id=" +
                                Quoted(id));
    }
    std::string Progress(const std::string& id) {
        return Database().Value("SELECT current,total FROM progress WHERE activity_id=" + Quoted(id));
    }

    TestSupport::TempDir dir_;
    TestSupport::DriverManager driverManager_;
    NoImpersonation impersonation_;
    NoProcesses processCache_;
    SetupConfig config_;
    LogRecorder log_;
    RecordingListener listener_;
    std::unique_ptr<DatabaseFile> database_;
    std::unique_ptr<DataBusInterface> backend_;
};

}  // namespace Quarantine::Testing
