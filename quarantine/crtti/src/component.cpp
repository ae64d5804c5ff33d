/*
 * Takes the add-on through its life under the host: the host calls plain slot functions, which
 * find the component through the record's context and forward to its methods. RequestInterfaces
 * collects the host interfaces, Initialize builds the backend on them, and Stop takes everything
 * down in reverse. Until InstallBackend runs, and again after Stop, a NullBackend answers the
 * calls. Deferred tasks need two events, a running backend and the ready status, and start with
 * whichever comes second.
 */
#include "quarantine/crtti/component.h"

#include <utility>

#include "interface_tables.h"
#include "listener_registry.h"
#include "quarantine/backend/vfs_error_decorator.h"
#include "quarantine/crtti/host_log.h"
#include "quarantine/crtti/null_backend.h"
#include "quarantine/crtti/process_cache.h"
#include "vfs/vfs_common.h"

namespace Quarantine {
namespace {

constexpr int32_t MODEL_STATUS_READY = 1;
constexpr int32_t REQUEST_INTERFACES_FAILED = 5;

// The record is a member of the component it deletes, so the host must not touch the record
// afterwards. A null record ends in a delete of null, which does nothing.
void DestroySlot(_CrttiComponent* record) { delete QuarantineComponent::FromRecord(record); }

int32_t RequestInterfacesSlot(_CrttiComponent* record, _CrttiComponentInfo* info) {
    QuarantineComponent* component = QuarantineComponent::FromRecord(record);
    return component ? component->RequestInterfaces(info) : REQUEST_INTERFACES_FAILED;
}

// Without a component this reports failure, as nothing was initialized, while the two stop slots
// report success, as nothing is left to stop.
int32_t InitializeSlot(_CrttiComponent* record) {
    QuarantineComponent* component = QuarantineComponent::FromRecord(record);
    return component ? component->Initialize() : 1;
}

int32_t PreStopSlot(_CrttiComponent* record) {
    QuarantineComponent* component = QuarantineComponent::FromRecord(record);
    return component ? component->PreStop() : 0;
}

int32_t StopSlot(_CrttiComponent* record) {
    QuarantineComponent* component = QuarantineComponent::FromRecord(record);
    return component ? component->Stop() : 0;
}

// The interface record the host answers, as the record type of that interface.
template <typename Record>
Record* RequestHostInterface(_CrttiComponentInfo& info, const char* identifier, uint32_t version,
                             _CrttiComponent* requester) {
    // The cast checks nothing: identifier, version and Record have to belong together, or the
    // fields are read at wrong places. A null answer stays null for the caller to test.
    return reinterpret_cast<Record*>(info.request_interface(&info, identifier, version, requester));
}

}  // namespace

// The records built here carry the address of this object as their context, so the component must
// stay where it was constructed for as long as the host holds them.
QuarantineComponent::QuarantineComponent(PathTemplatesResolver templates, _CrttiLogger* logger, bool active,
                                         bool forceThreatNameValidation, bool autorun,
                                         std::unique_ptr<Common::WriteStream> verboseLog)
    : templates_(std::move(templates)),
      logger_(logger),
      active_(active),
      forceThreatNameValidation_(forceThreatNameValidation),
      autorun_(autorun),
      verboseLog_(std::move(verboseLog)),
      listeners_(std::make_unique<ListenerRegistry>()),
      backend_(std::make_unique<NullBackend>(logger)),
      componentRecord_{"QuarantineComponent",
                       0,
                       this,
                       &DestroySlot,
                       &RequestInterfacesSlot,
                       &InitializeSlot,
                       nullptr,
                       &PreStopSlot,
                       &StopSlot,
                       nullptr,
                       nullptr},
      quarantineInterface_(MakeQuarantineInterface(this)),
      lowerInterface_(MakeLowerInterface(this)),
      cleansetInterface_(MakeCleansetInterface(this)),
      sampleUploadInterface_(MakeSampleUploadInterface(this)) {}

QuarantineComponent::~QuarantineComponent() = default;

// The pointers lead into this object and end with it; the caller must not free them.
std::array<_CrttiInterface*, 4> QuarantineComponent::InterfaceRecords() {
    return {&quarantineInterface_.header, &lowerInterface_.header, &cleansetInterface_.header,
            &sampleUploadInterface_.header};
}

QuarantineComponent* QuarantineComponent::FromRecord(_CrttiComponent* record) {
    return record ? static_cast<QuarantineComponent*>(record->context) : nullptr;
}

QuarantineComponent* QuarantineComponent::FromInterface(_CrttiInterface* record) {
    return record ? static_cast<QuarantineComponent*>(record->context) : nullptr;
}

// Asks for one interface after another and gives up at the first that is missing. What was
// obtained by then stays held until Stop releases it. For example, without a process view the
// result is 5 with obscure_ and driverManager_ set, and Initialize then refuses because
// processView_ is null.
int32_t QuarantineComponent::RequestInterfaces(_CrttiComponentInfo* info) {
    try {
        if (!info || !info->request_interface) {
            LogError("Can't request host interfaces: the host gave no component info");
            return REQUEST_INTERFACES_FAILED;
        }
        const auto failed = [this](const char* identifier) {
            LogError(std::string("Failed to request for '") + identifier + "' interface");
            return REQUEST_INTERFACES_FAILED;
        };
        obscure_ = RequestHostInterface<_CrttiObscureInterface>(*info, CRTTI_OBSCURE_INTERFACE,
                                                                CRTTI_OBSCURE_VERSION, &componentRecord_);
        if (!obscure_) {
            return failed(CRTTI_OBSCURE_INTERFACE);
        }
        driverManager_ = RequestHostInterface<_CrttiDmcoreInterface>(*info, DMCORE_INTERFACE, DMCORE_VERSION,
                                                                     &componentRecord_);
        if (!driverManager_) {
            return failed(DMCORE_INTERFACE);
        }
        // Success takes a present slot, a zero result and a non-null output. The output is cleared
        // on failure because the call may have written to it, and Initialize takes a non-null
        // value as usable.
        if (!driverManager_->get_initializer ||
            driverManager_->get_initializer(driverManager_, &driverManagerInitializer_) != 0 ||
            !driverManagerInitializer_) {
            driverManagerInitializer_ = nullptr;
            // The message is joined from adjacent literals at compile time, so DMCORE_INTERFACE
            // has to remain a string literal macro.
            LogError("Failed to get the driver-manager initializer from '" DMCORE_INTERFACE "' interface");
            return REQUEST_INTERFACES_FAILED;
        }
        processView_ = RequestHostInterface<_SiProcessView>(*info, SI_PROCESS_VIEW_INTERFACE,
                                                            SI_PROCESS_VIEW_VERSION, &componentRecord_);
        if (!processView_) {
            return failed(SI_PROCESS_VIEW_INTERFACE);
        }
        processViewController_ = RequestHostInterface<_ProcessViewControllerInterface>(
            *info, PROCESS_VIEW_CONTROLLER_INTERFACE, PROCESS_VIEW_CONTROLLER_VERSION, &componentRecord_);
        if (!processViewController_) {
            return failed(PROCESS_VIEW_CONTROLLER_INTERFACE);
        }
        return 0;
    } catch (...) {
        LogError(DescribeCurrentException());
        return REQUEST_INTERFACES_FAILED;
    }
}

// Only announces the end: the backend stays installed and reachable until Stop. An exception is
// logged and not passed on, since the caller is the host.
int32_t QuarantineComponent::PreStop() {
    try {
        backend_->SignalShutdown();
    } catch (...) {
        LogError(DescribeCurrentException());
    }
    return 0;
}

// Also valid when Initialize failed or never ran, as the NullBackend accepts Shutdown. Each stage
// has its own try block, so a failing Shutdown does not keep the later stages from running.
int32_t QuarantineComponent::Stop() {
    try {
        backend_->Shutdown();
    } catch (...) {
        LogError(DescribeCurrentException());
    }
    try {
        // The replacement is in place before the old backend is destroyed, so a call made back
        // into the component during that destruction still finds a backend.
        std::unique_ptr<DataBusInterface> stopped =
            std::exchange(backend_, std::make_unique<NullBackend>(logger_));
        // Cleared so that Initialize can run again. deferredTasksRequested_ is kept, so a backend
        // installed later starts its deferred tasks at once.
        backendRunning_ = false;
        deferredTasksStarted_ = false;
        stopped.reset();
    } catch (...) {
        LogError(DescribeCurrentException());
    }
    // Only now that no backend uses them any more.
    fileSystem_.reset();
    errorDecorator_.reset();
    processCache_.reset();
    // Comes last because the file system and the process cache were built on these records.
    ReleaseHostInterfaces();
    return 0;
}

int32_t QuarantineComponent::OnModelStatusChangedFunc(_CrttiComponent* component, int32_t status) {
    QuarantineComponent* self = FromRecord(component);
    return self ? self->OnModelStatusChanged(status) : 0;
}

int32_t QuarantineComponent::OnModelStatusChanged(int32_t status) {
    if (status != MODEL_STATUS_READY) {
        return 0;
    }
    // Remembered even without a backend: when ready arrives before Initialize, InstallBackend
    // finds the flag and starts the tasks then.
    deferredTasksRequested_ = true;
    if (backendRunning_) {
        StartDeferredTasks();
    }
    return 0;
}

// Expects that no backend is running, which InitializeBackend checks first. backendRunning_ is
// what makes that check refuse a second initialization.
void QuarantineComponent::InstallBackend(std::unique_ptr<DataBusInterface> backend) {
    backend_ = std::move(backend);
    backendRunning_ = true;
    deferredTasksStarted_ = false;
    if (deferredTasksRequested_) {
        StartDeferredTasks();
    }
}

void QuarantineComponent::StartDeferredTasks() {
    // A second start would schedule every retention deletion once more.
    if (deferredTasksStarted_) {
        return;
    }
    // Set before the call, so a start that throws is logged and not tried again when the ready
    // status is repeated.
    deferredTasksStarted_ = true;
    try {
        backend_->ScheduleDeferredTasks();
    } catch (...) {
        LogError(DescribeCurrentException());
    }
}

// Takes the pointer by reference in order to clear the member itself. The host gets the same
// component record that made the request.
template <typename Record>
void QuarantineComponent::ReleaseHostInterface(Record*& record) {
    // Forgotten first, so that neither a second Stop nor a late call reaches it again.
    _CrttiInterface* header = record ? &record->header : nullptr;
    record = nullptr;
    if (header && header->release) {
        header->release(header, &componentRecord_);
    }
}

void QuarantineComponent::ReleaseHostInterfaces() {
    ReleaseHostInterface(obscure_);
    // Has no release of its own: it came from driverManager_, so it is dropped before that record
    // is released.
    driverManagerInitializer_ = nullptr;
    ReleaseHostInterface(driverManager_);
    ReleaseHostInterface(processView_);
    ReleaseHostInterface(processViewController_);
}

void QuarantineComponent::LogError(const std::string& text) { LogToHost(logger_, CRTTI_LOG_ERROR, text); }

}  // namespace Quarantine
