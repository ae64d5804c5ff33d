#pragma once

// Quarantines and deletions run by the real engine on real files in a temporary directory,
// through the reference host's driver manager and process view. Waits are bounded so that a
// fault shows as a failure, not as a hung test; nothing relies on their length.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/event_condvar.h"
#include "common/os_path.h"
#include "common/os_time.h"
#include "common/uuid.h"
#include "database/quarantine_dbus_database.h"
#include "engine/execution_system.h"
#include "file_access/file_deleter.h"
#include "host/dmcore.h"
#include "host/framework.h"
#include "perform_quarantine/perform_quarantine.h"
#include "quarantine/backend/async_completion.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "quarantine/core/impersonation_provider.h"
#include "quarantine/crtti/process_cache.h"
#include "quarantine/status/error_codes.h"
#include "testsupport/driver_manager.h"
#include "testsupport/files.h"
#include "testsupport/other_user.h"
#include "testsupport/temp_dir.h"
#include "upload_constraints/upload_constraints.h"
#include "vfs/vfs_mdm.h"

namespace Quarantine::PerformTesting {

// One minute. A wait returns as soon as its event is set, so the length is paid only by a test
// that is failing.
constexpr uint32_t kPatienceMilliseconds = 60000;

using TestSupport::Exists;
using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// Names in a directory, sorted.
inline std::vector<std::string> DirectoryNames(const std::string& directory) {
    std::vector<std::string> names;
    Common::ListDirectory(directory, [&](_minicmn_FsItemType, const std::string& name, const std::string&) {
        names.push_back(name);
        return false;
    });
    // The file system promises no order, so sorting lets a test compare the result with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

using TestSupport::kOtherUser;
using TestSupport::AsOtherUser;

// Returns 0 without calling the callback, so a task is offered no other identity to work under.
class NoImpersonation : public ImpersonationAPI::ImpersonationProvider {
public:
    int32_t EnumerateImpersonationContexts(const ContextCallback&) override { return 0; }
};

// The host services as the component obtains them: the driver manager behind the file system
// provider, the process view behind the process cache.
class HostServices {
public:
    // Both interfaces are requested by name and version from the framework's info record. The call
    // returns a general type, hence the casts, and each cast must match the interface named in its
    // request. The cache comes last because it is built from the other two.
    HostServices() {
        _CrttiComponentInfo* info = driverManager_.Framework().Info().Record();
        view_ = reinterpret_cast<_SiProcessView*>(
            info->request_interface(info, SI_PROCESS_VIEW_INTERFACE, SI_PROCESS_VIEW_VERSION, nullptr));
        controller_ = reinterpret_cast<_ProcessViewControllerInterface*>(info->request_interface(
            info, PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION, nullptr));
        processCache_ = ProcessCache::CreateProcessCacheAccessor(controller_, view_);
    }
    // Takes things down in reverse: the cache first, since it was built on both interfaces, then
    // each interface through the release function in its own header. driverManager_ is a member
    // and is destroyed after this body, so the framework still exists during the releases.
    ~HostServices() {
        processCache_.reset();
        view_->header.release(&view_->header, nullptr);
        controller_->header.release(&controller_->header, nullptr);
    }
    // A copy would release the same two interface pointers a second time.
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;

    VirtFS::FileSystemProvider& FileSystem() { return driverManager_.Provider(); }
    VirtFS::VfsErrorDecorator& Decorator() { return driverManager_.Decorator(); }
    // Usable from the end of the constructor until the destructor resets the cache; the reference
    // must not be kept beyond that.
    ProcessCacheAccessorInteface& ProcessCache() { return *processCache_; }
    ImpersonationAPI::ImpersonationProvider& Impersonation() { return impersonation_; }

private:
    TestSupport::DriverManager driverManager_;
    _SiProcessView* view_ = nullptr;
    _ProcessViewControllerInterface* controller_ = nullptr;
    std::unique_ptr<ProcessCacheAccessorInteface> processCache_;
    NoImpersonation impersonation_;
};

// What the poster of a task learns about it.
class RecordingCompletion : public AsyncCompletion {
public:
    // Appends every report instead of keeping the latest, so a test can check the whole sequence
    // and its order.
    void OnProgress(const std::string&, uint64_t done, uint64_t total) override {
        std::lock_guard<std::mutex> lock(mutex_);
        progress_.emplace_back(done, total);
    }
    void OnProcessTerminated(const std::string&, const TerminatedProcessInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        processes_.push_back(info);
    }
    void Completed(const std::string&, const std::optional<std::string>&, StatusCode status,
                   const Common::Error& error) override {
        {
            // The result is stored before the event is set, so a waiter woken by the event finds
            // status and text in place.
            std::lock_guard<std::mutex> lock(mutex_);
            status_ = status;
            error_ = error.ToCompactString();
        }
        // Set outside the lock, so the woken thread does not run straight into a mutex that is
        // still held here.
        completed_.Set();
    }

    // The task's result; fails the test when it does not come.
    StatusCode Wait() {
        // An EXPECT, because ASSERT macros cannot be used in a function that returns a value.
        // After a timeout the method carries on and returns the initial ErrorInternal, unless a
        // result was stored in the meantime.
        EXPECT_TRUE(completed_.WaitWithTimeout(kPatienceMilliseconds)) << "the task did not complete";
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    // Empty until the task completes, so call it after Wait; as the message of a failed
    // expectation it explains the status.
    std::string ErrorText() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }
    // A copy made under the lock, which the caller can walk through while more reports arrive.
    std::vector<std::pair<uint64_t, uint64_t>> Progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<TerminatedProcessInfo> Processes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return processes_;
    }

private:
    std::mutex mutex_;
    Common::Event completed_{true, false};
    // Starts as an error so that a task without a completion cannot be taken for a successful one.
    StatusCode status_ = StatusCode::ErrorInternal;
    std::string error_;
    std::vector<std::pair<uint64_t, uint64_t>> progress_;
    std::vector<TerminatedProcessInfo> processes_;
};

// The real engine, with the log lines of its tasks kept as "<level> <text>".
class Engine {
public:
    // The logger is the one callback that keeps anything. The activity callbacks are empty
    // functions: the engine has something to call, but no activity state is stored, so tests learn
    // of results through the completion.
    Engine() {
        ExecutionSystemSetup setup;
        // Level, blank and text are joined into one string, the form that HasTaskLog takes apart
        // again.
        setup.logger = [this](int level, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_.push_back(std::to_string(level) + " " + text);
        };
        setup.emplaceNewActivity = [](const NewActivityRequest&) {};
        setup.eraseActivity = [](const std::string&) {};
        setup.setActivityRunning = [](const std::string&) {};
        setup.setActivityCompleted = [](const std::string&, StatusCode, const Common::Error&) {};
        setup.setActivityProgress = [](const std::string&, uint64_t, uint64_t) {};
        engine_ = CreateExecutionSystem(setup);
    }
    // Shuts the engine down while mutex_ and logs_ still exist, because the logger writes to them
    // through the captured pointer.
    ~Engine() {
        engine_->SignalShutdown();
        engine_->Shutdown();
    }
    // The logger holds this object's address, so the object must stay where it was built.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Posts the task as a caller's request; returns its action.
    std::shared_ptr<AsyncAction> Post(std::unique_ptr<Task> task,
                                      std::shared_ptr<AsyncCompletion> completion) {
        // A refused post is recorded as a failure but does not stop the caller, who still receives
        // whatever action the result holds.
        PostResult posted = engine_->Post(ActivityRunType::Requested, std::move(task), std::move(completion));
        EXPECT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
        return posted.action;
    }

    std::vector<std::string> Logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }
    // Whether a log line is "<level> Task(<id>/<name>): <text>" for some task.
    bool HasTaskLog(int level, const std::string& text) {
        // Logs returns a copy, so the mutex is not held during the search.
        for (const std::string& line : Logs()) {
            // The first "): " ends the task prefix and the message starts 3 characters later. In
            // "3 Task(7/q): done" it is found at 10, so the text is compared from 13 to the end of
            // the line and must match in full. The level check covers two characters, digit and
            // blank, so the level must be a single digit.
            const auto prefixEnd = line.find("): ");
            if (line.compare(0, 2, std::to_string(level) + " ") == 0 && prefixEnd != std::string::npos &&
                line.compare(prefixEnd + 3, std::string::npos, text) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> logs_;
    std::unique_ptr<ExecutionSystem> engine_;
};

// Deletes through the path it is given, after `failures` failed attempts; `beforeAttempt`
// runs at the start of every attempt, with that path.
class ScriptedFileDeleter : public FileDeleter {
public:
    explicit ScriptedFileDeleter(int failures) : failures_(failures) {}

    // With failures_ at 2, attempts 1 and 2 throw ErrorFileBusy and leave the file alone, and
    // attempt 3 removes it. With 0 the first attempt already deletes.
    void DeleteFileForcibly(const std::string& path, const DeleteFileHints&, Core::SecurityContext&,
                            TerminateProcessListener&, const Logger&) override {
        const int attempt = ++attempts_;
        // Runs before the outcome is decided, so a test can look at or change the file even in an
        // attempt that then fails.
        if (beforeAttempt) {
            beforeAttempt(attempt, path);
        }
        if (attempt <= failures_) {
            throw SetStatusCode(StatusCode::ErrorFileBusy, COMMON_LOGIC_ERROR("file is busy"));
        }
        // A failed unlink is thrown with its errno, so a file that has vanished shows up as ENOENT
        // and not as a successful deletion.
        if (unlink(path.c_str()) != 0) {
            throw COMMON_POSIX_ERROR(errno);
        }
    }
    int Attempts() const { return attempts_; }

    // Read without a lock, so set it before the task is posted. It may stay empty.
    std::function<void(int attempt, const std::string& path)> beforeAttempt;

private:
    const int failures_;
    // Atomic because a test may call Attempts while a task is in the middle of a deletion.
    std::atomic<int> attempts_{0};
};

// A quarantine's world: "<dir>/archives" (mode 0700, as the component creates it) and the
// samples in "<dir>/files"; the callbacks into the backend record what they are given.
class QuarantineFixture : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so dir_ and the two paths derived from it are
    // ready. The uploads directory named in Factory is not created here.
    QuarantineFixture() {
        mkdir(archives_.c_str(), 0700);
        mkdir(files_.c_str(), 0755);
    }

    // The callbacks capture this fixture and the deleter is passed by reference, so both must
    // outlive the factory and the tasks it creates.
    std::unique_ptr<PerformQuarantineTaskFactory> Factory(std::vector<uint32_t> retryIntervals,
                                                          FileDeleter& deleter,
                                                          bool forceThreatNameValidation = false) {
        // The values are matched by position, so their order must follow the members of
        // PerformQuarantineEnvironment. In the register and unregister callbacks the test's hook
        // runs first and outside the mutex, so it may call accessors such as Registered without
        // deadlock.
        PerformQuarantineEnvironment environment{
            archives_,
            dir_ / "uploads",
            std::move(retryIntervals),
            UploadMethod::MD5,
            host_.Impersonation(),
            host_.ProcessCache(),
            host_.FileSystem(),
            host_.Decorator(),
            deleter,
            [this](const Core::ArchiveInfo& info) {
                if (onRegister) {
                    onRegister(info);
                }
                std::lock_guard<std::mutex> lock(mutex_);
                registered_.push_back(info);
            },
            [this](const std::string& archiveID) {
                if (onUnregister) {
                    onUnregister(archiveID);
                }
                std::lock_guard<std::mutex> lock(mutex_);
                unregistered_.push_back(archiveID);
            },
            [this](const std::string& archiveID, const Common::TimeValue& when) {
                std::lock_guard<std::mutex> lock(mutex_);
                scheduled_.emplace_back(archiveID, when);
            },
            [this](const std::string& archiveID) {
                std::lock_guard<std::mutex> lock(mutex_);
                uploads_.push_back(archiveID);
            },
            uploadConstraints_};
        return std::make_unique<PerformQuarantineTaskFactory>(forceThreatNameValidation,
                                                              std::move(environment));
    }

    PerformRequest Request(const std::string& file) const {
        PerformRequest request;
        request.file = file;
        // The surrounding blanks are part of the request; a test that compares threat names has to
        // take them into account.
        request.threat = "  Eicar.Test ";
        request.initiator = "scanner";
        return request;
    }

    // A file of `content` under "<dir>/files".
    std::string NewFile(const std::string& name, const std::string& content) {
        const std::string path = files_ + "/" + name;
        WriteFile(path, content);
        return path;
    }

    // Validates the request as posting does; sets archiveID_.
    TaskRequestValidation Post(PerformQuarantineTaskFactory& factory, const PerformRequest& request) {
        const TaskRequestValidation validation =
            factory.ValidateRequest(request, "policy", kRetention, 600, nullptr);
        EXPECT_EQ(validation.status, StatusCode::Success) << validation.error.ToCompactString();
        archiveID_ = validation.archiveID.value_or("");
        return validation;
    }

    // Runs the task of a stored request text, as a launch does.
    std::shared_ptr<RecordingCompletion> Start(PerformQuarantineTaskFactory& factory, const std::string& text,
                                               std::shared_ptr<AsyncAction>* action = nullptr) {
        auto completion = std::make_shared<RecordingCompletion>();
        std::shared_ptr<AsyncAction> posted =
            engine_.Post(factory.CreateTask(Common::NewUuidAsStringLower(), archiveID_, text), completion);
        if (action != nullptr) {
            *action = posted;
        }
        return completion;
    }

    // Validates the request as posting does, then runs the task; sets archiveID_.
    std::shared_ptr<RecordingCompletion> Launch(PerformQuarantineTaskFactory& factory,
                                                const PerformRequest& request,
                                                std::shared_ptr<AsyncAction>* action = nullptr) {
        return Start(factory, Post(factory, request).request, action);
    }

    // Refers to the latest Launch, since each one overwrites archiveID_.
    std::string ZipPath() const { return archives_ + "/" + archiveID_ + ".zip"; }

    // Every archive that was registered had its registration taken back.
    void ExpectEveryRegistrationTakenBack() {
        std::vector<std::string> registered;
        for (const Core::ArchiveInfo& info : Registered()) {
            registered.push_back(info.archive);
        }
        // Compares sequences, so order and repetition count: registrations of a and then b must be
        // taken back as a and then b. If nothing was registered, both lists are empty and the
        // check passes.
        EXPECT_EQ(Unregistered(), registered);
    }

    std::vector<Core::ArchiveInfo> Registered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return registered_;
    }
    std::vector<std::pair<std::string, Common::TimeValue>> Scheduled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return scheduled_;
    }
    void EnableUploads() {
        UploadConstraintsConfiguration enabled;
        enabled.enabled = true;
        uploadConstraints_.UpdateUploadConstraints(enabled);
    }
    std::vector<std::string> Unregistered() {
        std::lock_guard<std::mutex> lock(mutex_);
        return unregistered_;
    }
    std::vector<std::string> Uploads() {
        std::lock_guard<std::mutex> lock(mutex_);
        return uploads_;
    }

    static constexpr uint32_t kRetention = 86400;

    // Declared first, so that the paths below can be built from it and it is destroyed after the
    // host services and the engine that use its files.
    TestSupport::TempDir dir_;
    const std::string archives_ = dir_ / "archives";
    const std::string files_ = dir_ / "files";
    HostServices host_;
    UploadConstraintsModel uploadConstraints_;
    // Optional. If it throws, the archive is not added to registered_, so a test can play a failed
    // registration and the list holds just those that succeeded.
    std::function<void(const Core::ArchiveInfo&)> onRegister;
    // Optional, and like onRegister it runs before the ID is recorded; if it throws, the ID does
    // not reach unregistered_.
    std::function<void(const std::string&)> onUnregister;
    Engine engine_;
    std::string archiveID_;

private:
    std::mutex mutex_;
    std::vector<Core::ArchiveInfo> registered_;
    std::vector<std::string> unregistered_;
    std::vector<std::pair<std::string, Common::TimeValue>> scheduled_;
    std::vector<std::string> uploads_;
};

// Quarantines that register their archives in a real database file "<dir>/quarantine.db".
class DatabaseFixture : public QuarantineFixture {
protected:
    // The hooks use database_, which belongs to this class and is gone before the engine in the
    // base class, so a test must wait for its tasks before it ends.
    DatabaseFixture() {
        database_.OpenDatabase(dir_ / "quarantine.db");
        onRegister = [this](const Core::ArchiveInfo& info) { database_.RegisterArchive(info); };
        onUnregister = [this](const std::string& archiveID) { database_.UnregisterArchive(archiveID); };
    }
    // Runs before the base class is destroyed, so the database is closed while its directory still
    // exists.
    ~DatabaseFixture() override { database_.CloseDatabase(); }

    // Quarantines a new file and returns its archive ID.
    std::string QuarantineNewFile(const std::string& name) {
        // The deleter and the factory are locals used by the task, so the wait below has to finish
        // before this method returns. The name is part of the content, so files with different
        // names also differ in their bytes.
        StandardFileDeleter deleter;
        auto factory = Factory({}, deleter);
        auto completion = Launch(*factory, Request(NewFile(name, "content of " + name)));
        EXPECT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
        return archiveID_;
    }

    bool IsRegistered(const std::string& archiveID) {
        // Whether the report calls back at all is the answer; the details it passes are not looked
        // at.
        bool found = false;
        database_.ReportArchiveInfo(archiveID, [&](const Core::ArchiveInfo&) { found = true; });
        return found;
    }

    // The database's own log lines are dropped.
    QuarantineDatabase database_{[](int, const std::string&) {}};
};

}  // namespace Quarantine::PerformTesting
