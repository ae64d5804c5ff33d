/*
 * Stands in for the real backend and keeps one piece of state, a call counter. Posts go through a
 * shared helper that raises the counter and returns an error status, and a maintenance launch
 * raises it directly. A fuzz target hands the object to the code under test, then drains the
 * counter to learn how many such calls one request made. The remaining operations do nothing or
 * return 0, except aborting or launching a task, which ends the process so that the fuzzer reports
 * it.
 */
#pragma once

// A backend for the fuzz targets of what reaches it: it counts the calls a request makes and
// refuses every post, so that nothing runs.

#include <cstdlib>
#include <string>

#include "quarantine/backend/data_bus_interface.h"

namespace BackendFuzz {

class RecordingBackend final : public Quarantine::DataBusInterface {
public:
    // Posts and maintenance launches since the last Take.
    size_t Take() {
        // Reading also resets: the autorun target keeps one static backend for all requests, so
        // without the reset a second request with one post would read 2 and fail its exactly-one
        // check.
        const size_t calls = calls_;
        calls_ = 0;
        return calls;
    }

    int32_t LaunchMaintenance() override {
        // Counted like a post, although it reports 0 rather than a refusal.
        ++calls_;
        return 0;
    }
    // Not counted: a request that reached only this would leave Take at 0.
    void ApplyPolicy(const Quarantine::PolicyConfig&) override {}
    void RevokePolicy() override {}
    void ScheduleDeferredTasks() override {}
    void UpdateUploadConstraints(const Quarantine::UploadConstraintsConfiguration&) override {}
    Quarantine::StatusResult PostTaskToGenerateUpload(const std::string&,
                                                      const Quarantine::GenerateUploadRequest&) override {
        return Refused();
    }
    Quarantine::StatusResult PostTaskToPerformQuarantine(const std::string&,
                                                         const Quarantine::PerformRequest&) override {
        return Refused();
    }
    Quarantine::StatusResult PostTaskToRestoreFromQuarantine(const std::string&,
                                                             const Quarantine::RestoreRequest&) override {
        return Refused();
    }
    Quarantine::StatusResult PostTaskToDeleteFromQuarantine(const std::string&,
                                                            const Quarantine::DeleteRequest&) override {
        return Refused();
    }
    // Nothing was posted: nothing can be aborted or launched.
    Quarantine::StatusResult AbortPostedTask(const std::string&, const std::string&) override { abort(); }
    Quarantine::LaunchResult LaunchTask(const std::string&, std::shared_ptr<Quarantine::AsyncCompletion>) override {
        abort();
    }
    // The callback is never called, as if no archive matched.
    void ListArchives(const Quarantine::QueryParameters&, const Quarantine::ArchiveInfoCallback&) override {}
    void ReportArchiveInfo(const std::string&, const Quarantine::ArchiveInfoCallback&) override {}
    void ReportActivities(const Quarantine::ActivityQueryParameters&, const Quarantine::ActivityCallback&) override {}
    uint32_t GetStatistics() override { return 0; }
    void AddCleansetEntry(const Quarantine::CleansetStorageEntry&) override {}
    int32_t IsFileRestoredFromQuarantine(const Quarantine::CleansetStatusRequest&) override { return 0; }
    void SignalShutdown() override {}
    void Shutdown() override {}

private:
    Quarantine::StatusResult Refused() {
        // Counted before refusing, so a refused post still shows as one call.
        ++calls_;
        return {Quarantine::StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("posts are refused while fuzzing")};
    }

    // Not synchronized, so calls and Take must not run concurrently.
    size_t calls_ = 0;
};

}  // namespace BackendFuzz
