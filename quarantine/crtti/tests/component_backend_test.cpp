/*
 * Tests the null backend on its own, then how the component swaps backends and passes the host's
 * calls on to them. The fixture drives the component as the host would, through its C record and
 * the model status callback, and installs a RecordingBackend that notes each call in a Calls
 * object. The log is part of the expectations: tests compare the full list of lines or require
 * that there are none. The exchange under test runs from a model status over InstallBackend to
 * pre_stop and stop, after which the null backend answers again.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "host/logger.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/null_backend.h"

namespace {

using Quarantine::StatusCode;

// Checks the tag and level of each line on the way and returns the texts in logged order. The
// checks are EXPECTs, so a wrong line is reported and the list still comes back for comparison.
std::vector<std::string> ErrorLines(const Host::Logger& logger) {
    std::vector<std::string> lines;
    for (const Host::Logger::Line& line : logger.Lines()) {
        EXPECT_EQ(line.tag, "quarantine");
        EXPECT_EQ(line.level, CRTTI_LOG_ERROR) << line.text;
        lines.push_back(line.text);
    }
    return lines;
}

TEST(NullBackendTest, QueriesAndSettingsReportAnOffCycleCallAndNothingElse) {
    Host::Logger logger(nullptr);
    Quarantine::NullBackend backend(logger.Record());
    // Shared by the archive and activity callbacks: a query on the null backend must not report
    // even one result.
    bool called = false;
    const auto archiveCallback = [&called](const Quarantine::Core::ArchiveInfo&) { called = true; };
    EXPECT_EQ(backend.LaunchMaintenance(), 0);
    backend.RevokePolicy();
    backend.ScheduleDeferredTasks();
    backend.ListArchives(Quarantine::QueryParameters{}, archiveCallback);
    backend.ReportArchiveInfo("archive", archiveCallback);
    backend.ReportActivities(
        Quarantine::ActivityQueryParameters{},
        [&called](const Quarantine::ActivityDatabaseEntry&,
                  const std::optional<Quarantine::ActivityDatabaseProgress>&) { called = true; });
    EXPECT_EQ(backend.GetStatistics(), 0u);
    backend.AddCleansetEntry(Quarantine::CleansetStorageEntry{});
    // These two calls have no line in the expected list: shutting down a null backend is normal
    // and must stay silent.
    backend.SignalShutdown();
    backend.Shutdown();
    EXPECT_FALSE(called);
    const std::vector<std::string> expected = {
        "Off-cycle 'LaunchMaintenance' call",     "Off-cycle 'RevokePolicy' call",
        "Off-cycle 'ScheduleDeferredTasks' call", "Off-cycle 'ListArchives' call",
        "Off-cycle 'ReportArchiveInfo' call",     "Off-cycle 'ReportActivities' call",
        "Off-cycle 'GetStatistics' call",         "Off-cycle 'AddCleansetEntry' call"};
    EXPECT_EQ(ErrorLines(logger), expected);
}

// The two failures differ in the log: an aborted post carries its reason in the result alone, a
// launch reports the same text in the result and in the log.
TEST(NullBackendTest, PostsFailSilentlyAndLaunchesFailWithALine) {
    Host::Logger logger(nullptr);
    Quarantine::NullBackend backend(logger.Record());

    const Quarantine::StatusResult aborted = backend.AbortPostedTask("id", "reason");
    EXPECT_EQ(aborted.status, StatusCode::ErrorInternal);
    EXPECT_EQ(aborted.error.ToCompactString(), "AbortPostedTask: backend not ready");
    EXPECT_TRUE(logger.Lines().empty());

    const Quarantine::LaunchResult launched = backend.LaunchTask("id", nullptr);
    EXPECT_EQ(launched.status, StatusCode::ErrorInternal);
    EXPECT_EQ(launched.error.ToCompactString(), "Off-cycle 'LaunchTask' call");
    EXPECT_EQ(launched.action, nullptr);
    EXPECT_EQ(ErrorLines(logger), std::vector<std::string>{"Off-cycle 'LaunchTask' call"});
}

// Stands in for the real backend: counts the calls the component makes and can fail them.
class RecordingBackend : public Quarantine::NullBackend {
public:
    // Lives outside the backend, because the component destroys the backend on stop and the tests
    // read the counts afterwards.
    struct Calls {
        int deferredTasks = 0;
        int signalShutdown = 0;
        int shutdown = 0;
        bool destroyed = false;
        // Read at each call through the reference, so a test can set it before or after the
        // backend is installed.
        bool fail = false;
    };

    explicit RecordingBackend(Calls& calls) : NullBackend(nullptr), calls_(calls) {}
    ~RecordingBackend() override { calls_.destroyed = true; }

    void ScheduleDeferredTasks() override {
        ++calls_.deferredTasks;
        if (calls_.fail) {
            // Not a std::exception, so there is no message to take from it and the log is expected
            // to say "unknown exception". The other two methods throw a standard exception and a
            // Common::Error to cover those kinds as well.
            throw 42;
        }
    }
    void SignalShutdown() override {
        ++calls_.signalShutdown;
        if (calls_.fail) {
            throw std::runtime_error("signal failed");
        }
    }
    void Shutdown() override {
        ++calls_.shutdown;
        if (calls_.fail) {
            throw COMMON_LOGIC_ERROR("shutdown failed");
        }
    }
    // Returns a default result, whose status must differ from ErrorInternal: AnswersAsNullBackend
    // tells the two backends apart by it.
    Quarantine::StatusResult AbortPostedTask(const std::string&, const std::string&) override { return {}; }

private:
    Calls& calls_;
};

class ComponentBackendTest : public ::testing::Test {
protected:
    // The component is active, with threat name validation and autorun off and no verbose log.
    // Reading logger_ here is sound because it is declared, and so constructed, before component_.
    ComponentBackendTest()
        : logger_(nullptr),
          component_(std::make_unique<Quarantine::QuarantineComponent>(
              Quarantine::PathTemplatesResolver(), logger_.Record(), true, false, false, nullptr)) {}

    // Uses the same static function that is registered with the host, with the component's record
    // as its context.
    int32_t ModelStatus(int32_t status) {
        return Quarantine::QuarantineComponent::OnModelStatusChangedFunc(record(), status);
    }
    _CrttiComponent* record() { return component_->ComponentRecord(); }
    // Asks for an abort because the null backend answers that without a log line, so the probe
    // does not disturb the tests that expect an empty log.
    bool AnswersAsNullBackend() {
        return component_->Backend().AbortPostedTask("id", "reason").status == StatusCode::ErrorInternal;
    }

    Host::Logger logger_;
    RecordingBackend::Calls calls_;
    RecordingBackend::Calls nextCalls_;
    // Declared last so that it is destroyed first: a backend still installed writes to its Calls
    // object in its destructor.
    std::unique_ptr<Quarantine::QuarantineComponent> component_;
};

// Status 1 arrives twice with no backend to serve it, yet the later install must start the tasks
// exactly once: the component remembers a state and not a number of calls.
TEST_F(ComponentBackendTest, AModelStatusBeforeTheBackendExistsStartsTheDeferredTasksOnInstall) {
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_TRUE(AnswersAsNullBackend());
    component_->InstallBackend(std::make_unique<RecordingBackend>(calls_));
    EXPECT_EQ(calls_.deferredTasks, 1);
    EXPECT_FALSE(AnswersAsNullBackend());
    EXPECT_TRUE(logger_.Lines().empty());
}

TEST_F(ComponentBackendTest, ABackendStartsItsDeferredTasksOnce) {
    component_->InstallBackend(std::make_unique<RecordingBackend>(calls_));
    // Statuses 0 and 2 must not start the tasks; in these tests only 1 does.
    EXPECT_EQ(ModelStatus(0), 0);
    EXPECT_EQ(ModelStatus(2), 0);
    EXPECT_EQ(calls_.deferredTasks, 0);
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_EQ(calls_.deferredTasks, 1);

    // The next backend starts its own, since the host's status still holds.
    EXPECT_EQ(record()->stop(record()), 0);
    // A second Calls object keeps the counts apart, so a start that went to the old backend would
    // show in calls_.
    component_->InstallBackend(std::make_unique<RecordingBackend>(nextCalls_));
    EXPECT_EQ(nextCalls_.deferredTasks, 1);
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_EQ(nextCalls_.deferredTasks, 1);
    EXPECT_EQ(calls_.deferredTasks, 1);
    EXPECT_TRUE(logger_.Lines().empty());
}

TEST_F(ComponentBackendTest, WithoutAModelStatusInstallingStartsNothing) {
    component_->InstallBackend(std::make_unique<RecordingBackend>(calls_));
    EXPECT_EQ(calls_.deferredTasks, 0);
}

// The backend has to be shut down and also destroyed by stop, while pre_stop only signals it.
TEST_F(ComponentBackendTest, StopShutsTheBackendDownAndPutsTheNullBackendBack) {
    component_->InstallBackend(std::make_unique<RecordingBackend>(calls_));
    EXPECT_EQ(record()->pre_stop(record()), 0);
    EXPECT_EQ(calls_.signalShutdown, 1);
    EXPECT_EQ(record()->stop(record()), 0);
    EXPECT_EQ(calls_.shutdown, 1);
    EXPECT_TRUE(calls_.destroyed);
    EXPECT_TRUE(AnswersAsNullBackend());
    // Nothing reaches the stopped backend any more.
    EXPECT_EQ(ModelStatus(1), 0);
    // A second stop meets the null backend: it succeeds, and the count of shutdowns stays at 1.
    EXPECT_EQ(record()->stop(record()), 0);
    EXPECT_EQ(calls_.deferredTasks, 0);
    EXPECT_EQ(calls_.shutdown, 1);
    EXPECT_TRUE(logger_.Lines().empty());
}

// Each entry point returns 0 although the backend throws in all three methods, and stop still
// destroys the backend after its Shutdown failed.
TEST_F(ComponentBackendTest, BackendFailuresAreLoggedAndNeverReachTheHost) {
    calls_.fail = true;
    // Comes before the install, so the first failing start happens inside InstallBackend, which
    // must not let the exception out.
    EXPECT_EQ(ModelStatus(1), 0);
    component_->InstallBackend(std::make_unique<RecordingBackend>(calls_));
    EXPECT_EQ(ModelStatus(1), 0);
    EXPECT_EQ(record()->pre_stop(record()), 0);
    EXPECT_EQ(record()->stop(record()), 0);
    EXPECT_TRUE(calls_.destroyed);
    EXPECT_TRUE(AnswersAsNullBackend());
    // A failed start is not repeated: the backend was asked once.
    EXPECT_EQ(calls_.deferredTasks, 1);
    // In order of the calls: the start of the deferred tasks, pre_stop, stop.
    const std::vector<std::string> expected = {"unknown exception", "signal failed", "shutdown failed"};
    EXPECT_EQ(ErrorLines(logger_), expected);
}

}  // namespace
