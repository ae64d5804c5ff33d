#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "abi/crtti.h"
#include "abi/quarantine.h"
#include "common/stream.h"
#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/backend/data_bus_listener_interface.h"
#include "quarantine/core/impersonation_provider.h"
#include "quarantine/crtti/path_templates_resolver.h"

namespace VirtFS {
class FileSystemProvider;
}  // namespace VirtFS

namespace Quarantine {

class FioErrorDecorator;
class ListenerRegistry;
class ProcessCacheAccessorInteface;

// The add-on's component. The host drives it through its _CrttiComponent record (request
// interfaces, initialize, pre-stop, stop, destroy) one call at a time; every such operation
// catches whatever is thrown and answers with its failure value, so no exception reaches the
// host. Until a backend is installed, and again after Stop, a NullBackend answers.
//
// The backend reports the work it does on its own schedule back to the component (the
// listener) and asks it for users to act for (the impersonation provider).
class QuarantineComponent : public DataBusListenerInterface, public ImpersonationAPI::ImpersonationProvider {
public:
    QuarantineComponent(PathTemplatesResolver templates, _CrttiLogger* logger, bool active,
                        bool forceThreatNameValidation, bool autorun,
                        std::unique_ptr<Common::WriteStream> verboseLog);
    ~QuarantineComponent() override;

    _CrttiComponent* ComponentRecord() { return &componentRecord_; }
    // "quarantine/interface", "quarantine/lower-interface", "quarantine/cleanset",
    // "quarantine/sample-upload", in the order they are registered.
    std::array<_CrttiInterface*, 4> InterfaceRecords();
    // The component behind a record, or null for a null record.
    static QuarantineComponent* FromRecord(_CrttiComponent* record);
    // The component behind one of its interface records, or null for a null record.
    static QuarantineComponent* FromInterface(_CrttiInterface* record);

    // 0, or 5 after logging the first interface the host did not give.
    int32_t RequestInterfaces(_CrttiComponentInfo* info);
    // Reads the setup file "{moduledir}/quarantine.yaml" through the host's obscure service,
    // creates the storage directories (readable by the service's user only), builds the
    // host-service objects and installs the backend. 0 when the backend is running, else 1
    // after logging why; a failure leaves the NullBackend in place.
    int32_t Initialize();
    // Both always give 0; failures of the backend are logged.
    int32_t PreStop();
    int32_t Stop();
    // Status 1 starts the backend's deferred tasks, at once when the backend runs, or as soon
    // as it is installed; once per backend. Gives 0.
    static int32_t OnModelStatusChangedFunc(_CrttiComponent* component, int32_t status);

    // Appends "<local ISO 8601 time> | D | <text>\n" (I, W, E by level) to the verbose log
    // when it is open; write failures are ignored. Callable from any thread.
    void VerboseLog(int32_t level, const std::string& text);

    // The backend every host-facing operation goes through.
    DataBusInterface& Backend() { return *backend_; }
    // Replaces the NullBackend once the real backend exists, and runs the deferred tasks that
    // a model status asked for earlier.
    void InstallBackend(std::unique_ptr<DataBusInterface> backend);

    // The operations of the four interface tables (abi/quarantine.h says what each does).
    // None throws: every failure comes back as the table operation's failure value.
    int32_t LaunchMaintenance() noexcept;
    void NotifyAboutDetectionWithoutQuarantine(const _PerformQuarantineRequest* request) noexcept;
    int32_t PostTaskToPerformQuarantine(const _PerformQuarantineRequest* request, const char* requestID,
                                        _QuarantineIssue** issue) noexcept;
    int32_t PostTaskToRestoreFromQuarantine(const _RestoreFromQuarantineRequest* request, const char* requestID,
                                            _QuarantineIssue** issue) noexcept;
    int32_t PostTaskToDeleteFromQuarantine(const _DeleteFromQuarantineRequest* request, const char* requestID,
                                           _QuarantineIssue** issue) noexcept;
    void AbortPostedTask(const char* requestID, const char* reason, _QuarantineIssue** issue) noexcept;
    int32_t LaunchTaskToPerformQuarantine(const char* requestID, _PerformQuarantineActionHandler* handler,
                                          _QuarantineTask** task, _QuarantineIssue** issue) noexcept;
    int32_t LaunchTaskToRestoreFromQuarantine(const char* requestID, _RestoreFromQuarantineActionHandler* handler,
                                              _QuarantineTask** task, _QuarantineIssue** issue) noexcept;
    int32_t LaunchTaskToDeleteFromQuarantine(const char* requestID, _DeleteFromQuarantineActionHandler* handler,
                                             _QuarantineTask** task, _QuarantineIssue** issue) noexcept;
    void ListArchives(const _QuarantineQueryParameters* parameters, _QuarantineEntryCallback callback,
                      void* context, _QuarantineIssue** issue) noexcept;
    void ReportArchiveInfo(const char* archiveID, _QuarantineEntryCallback callback, void* context,
                           _QuarantineIssue** issue) noexcept;
    void ReportActivities(const _QuarantineActivityQueryParameters* parameters,
                          _QuarantineActivityCallback callback, void* context, _QuarantineIssue** issue) noexcept;
    void GetStatistics(_QuarantineStatisticsCallback callback, void* context, _QuarantineIssue** issue) noexcept;
    void RegisterListener(_QuarantineListener* listener, uint32_t* id) noexcept;
    void UnregisterListener(uint32_t id) noexcept;
    void ApplyPolicy(const _QuarantinePolicy* policy, _QuarantineIssue** issue) noexcept;
    void OnFileRestoredFromQuarantineExternally(const _QuarantineFileRestorationEvent* event) noexcept;
    void UpdateUploadConstraints(const _SamplesUploadConfiguration* configuration,
                                 _QuarantineIssue** issue) noexcept;
    int32_t IsFileRestoredFromQuarantine(const _QuarantineCleansetRequest* request) noexcept;
    // activityID: QUARANTINE_ACTIVITY_ID_SIZE characters; the empty text after a refusal.
    // clientID null or empty: the one recorded with the archive.
    int32_t UploadArchive(const char* archiveID, const char* clientID, char* activityID,
                          _QuarantineIssue** issue) noexcept;

    // DataBusListenerInterface: each event is written to the log and told to every
    // registered host listener.
    void OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive, StatusCode status,
                                                  const Common::Error& error) override;
    void OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request, StatusCode status,
                                                const Common::Error& error) override;
    void OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) override;

    // ImpersonationProvider: the component knows no user to act for; the callback is never
    // called. Gives 0.
    int32_t EnumerateImpersonationContexts(const ContextCallback& callback) override;

private:
    template <typename Completion, typename Handler>
    int32_t LaunchTask(const char* requestID, Handler* handler, _QuarantineTask** task,
                       _QuarantineIssue** issue) noexcept;
    // The file's digests as upper-case hexadecimal text, through the driver manager; the
    // driver's error code, 0 on success.
    int32_t EvaluateHashes(const std::string& path, std::string& md5, std::string& sha1, std::string& sha256);
    void InitializeBackend();
    void CreateHostServiceObjects();
    // The callback through which the backend logs: the host log, and the verbose log.
    void BackendLog(int32_t level, const std::string& text);
    void StartDeferredTasks();
    int32_t OnModelStatusChanged(int32_t status);
    void ReleaseHostInterfaces();
    template <typename Record>
    void ReleaseHostInterface(Record*& record);
    void LogError(const std::string& text);

    PathTemplatesResolver templates_;
    _CrttiLogger* logger_;
    bool active_;
    bool forceThreatNameValidation_;
    bool autorun_;
    std::unique_ptr<Common::WriteStream> verboseLog_;
    _CrttiObscureInterface* obscure_ = nullptr;
    _CrttiDmcoreInterface* driverManager_ = nullptr;
    _QRTInitializer* driverManagerInitializer_ = nullptr;
    _SiProcessView* processView_ = nullptr;
    _ProcessViewControllerInterface* processViewController_ = nullptr;
    // Lent to the backend; each is declared before what uses it, so it outlives its users.
    std::unique_ptr<ProcessCacheAccessorInteface> processCache_;
    std::unique_ptr<FioErrorDecorator> errorDecorator_;
    std::unique_ptr<VirtFS::FileSystemProvider> fileSystem_;
    // The backend tells the listeners from its threads.
    const std::unique_ptr<ListenerRegistry> listeners_;
    // Declared after everything it may use, so it is destroyed first.
    std::unique_ptr<DataBusInterface> backend_;
    bool backendRunning_ = false;
    // The host reported model status 1.
    bool deferredTasksRequested_ = false;
    // The running backend's deferred tasks were started: a backend starts them once.
    bool deferredTasksStarted_ = false;
    _CrttiComponent componentRecord_;
    _QuarantineInterface quarantineInterface_;
    _QuarantineLowerInterface lowerInterface_;
    _QuarantineCleansetInterface cleansetInterface_;
    _QuarantineSampleUploadInterface sampleUploadInterface_;
};

// Reads the host keys of section "quarantine", takes over the path templates, opens the
// verbose log when "debug" is set, and registers the component, its four interface
// records and its model-status callback. 0, 1 when the component could not be made, or
// the first non-zero code of the registry.
int32_t RegisterComponent(_CrttiComponentRegistry* registry, _CrttiConfig* config, _CrttiLogger* logger);

}  // namespace Quarantine
