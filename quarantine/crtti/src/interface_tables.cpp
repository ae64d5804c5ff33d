/*
 * Builds the four C function tables through which the host reaches a QuarantineComponent. A Make
 * function fills a record with a header carrying the component pointer and with the slot
 * functions. When a slot is called, ComponentOf gets the component back from the header and the
 * slot forwards its arguments to the matching method. Without a component the slot answers by
 * itself and sets the out parameters it has, so that the caller reads no leftover values. The
 * header holds a raw pointer and takes no reference, so the component must outlive the calls made
 * through its tables.
 */
#include "interface_tables.h"

#include "issue_wrapper.h"
#include "quarantine/crtti/component.h"

namespace Quarantine {
namespace {

// Serves all four table types because they share a member named header. Null is tested first,
// since a null table has no header whose address could be taken.
template <typename Table>
QuarantineComponent* ComponentOf(Table* table) {
    return table ? QuarantineComponent::FromInterface(&table->header) : nullptr;
}

// A slot called through a null or foreign record has no component to ask; it answers like a
// refused call with the issue the caller can show.
void NoComponent(_QuarantineIssue** issue) {
    // Building the error can itself throw, for instance when memory runs out, and the slots are
    // called through C function pointers, where no exception may come out. The caller then gets a
    // null issue instead of an unset pointer.
    try {
        HandOutIssue(issue, StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("No quarantine interface record"));
    } catch (...) {
        if (issue) {
            *issue = nullptr;
        }
    }
}

int32_t LaunchMaintenanceSlot(_QuarantineInterface* self) {
    QuarantineComponent* component = ComponentOf(self);
    // This slot has no issue parameter, so the status code alone carries the failure, as it does
    // when the component's own LaunchMaintenance catches an exception.
    return component ? component->LaunchMaintenance() : QUARANTINE_STATUS_ERROR_INTERNAL;
}

void NotifyAboutDetectionSlot(_QuarantineInterface* self, const _PerformQuarantineRequest* request) {
    // With neither a return value nor an issue parameter, a call without a component is dropped
    // silently. UnregisterListenerSlot and FileRestoredExternallySlot behave the same way.
    if (QuarantineComponent* component = ComponentOf(self)) {
        component->NotifyAboutDetectionWithoutQuarantine(request);
    }
}

int32_t PostPerformSlot(_QuarantineInterface* self, const _PerformQuarantineRequest* request,
                        const char* requestID, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    // The comma expression fills the issue and then yields 0, the value Post returns for a
    // refusal, so the caller handles both cases alike.
    return component ? component->PostTaskToPerformQuarantine(request, requestID, issue) : (NoComponent(issue), 0);
}

int32_t PostRestoreSlot(_QuarantineInterface* self, const _RestoreFromQuarantineRequest* request,
                        const char* requestID, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    return component ? component->PostTaskToRestoreFromQuarantine(request, requestID, issue)
                     : (NoComponent(issue), 0);
}

int32_t PostDeleteSlot(_QuarantineInterface* self, const _DeleteFromQuarantineRequest* request,
                       const char* requestID, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    return component ? component->PostTaskToDeleteFromQuarantine(request, requestID, issue)
                     : (NoComponent(issue), 0);
}

void AbortSlot(_QuarantineInterface* self, const char* requestID, const char* reason, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->AbortPostedTask(requestID, reason, issue) : NoComponent(issue);
}

// A launch without a component hands out no task.
int32_t NoLaunch(_QuarantineTask** task, _QuarantineIssue** issue) {
    // The caller may look at *task whatever the result was, so an old pointer must not stay there;
    // LaunchTask nulls the slot at its start for the same reason.
    if (task) {
        *task = nullptr;
    }
    NoComponent(issue);
    return 0;
}

int32_t LaunchPerformSlot(_QuarantineInterface* self, const char* requestID,
                          _PerformQuarantineActionHandler* handler, _QuarantineTask** task,
                          _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    // On the NoLaunch path the handler is not touched: no completion is made, so no reference is
    // taken and no end is reported to it.
    return component ? component->LaunchTaskToPerformQuarantine(requestID, handler, task, issue)
                     : NoLaunch(task, issue);
}

int32_t LaunchRestoreSlot(_QuarantineInterface* self, const char* requestID,
                          _RestoreFromQuarantineActionHandler* handler, _QuarantineTask** task,
                          _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    return component ? component->LaunchTaskToRestoreFromQuarantine(requestID, handler, task, issue)
                     : NoLaunch(task, issue);
}

int32_t LaunchDeleteSlot(_QuarantineInterface* self, const char* requestID,
                         _DeleteFromQuarantineActionHandler* handler, _QuarantineTask** task,
                         _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    return component ? component->LaunchTaskToDeleteFromQuarantine(requestID, handler, task, issue)
                     : NoLaunch(task, issue);
}

void ListArchivesSlot(_QuarantineInterface* self, const _QuarantineQueryParameters* parameters,
                      _QuarantineEntryCallback callback, void* context, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    // Without a component the callback is not called, so only the issue tells this case from an
    // empty listing.
    component ? component->ListArchives(parameters, callback, context, issue) : NoComponent(issue);
}

void ReportArchiveInfoSlot(_QuarantineInterface* self, const char* archiveID, _QuarantineEntryCallback callback,
                           void* context, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->ReportArchiveInfo(archiveID, callback, context, issue) : NoComponent(issue);
}

void ReportActivitiesSlot(_QuarantineInterface* self, const _QuarantineActivityQueryParameters* parameters,
                          _QuarantineActivityCallback callback, void* context, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->ReportActivities(parameters, callback, context, issue) : NoComponent(issue);
}

void GetStatisticsSlot(_QuarantineInterface* self, _QuarantineStatisticsCallback callback, void* context,
                       _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->GetStatistics(callback, context, issue) : NoComponent(issue);
}

void RegisterListenerSlot(_QuarantineInterface* self, _QuarantineListener* listener, uint32_t* id) {
    QuarantineComponent* component = ComponentOf(self);
    // With a component, writing id is left to RegisterListener. Without one, 0 is written if the
    // caller gave a place for it, so that no leftover number is later passed to
    // UnregisterListener.
    if (component) {
        component->RegisterListener(listener, id);
    } else if (id) {
        *id = 0;
    }
}

void UnregisterListenerSlot(_QuarantineInterface* self, uint32_t id) {
    if (QuarantineComponent* component = ComponentOf(self)) {
        component->UnregisterListener(id);
    }
}

void ApplyPolicySlot(_QuarantineLowerInterface* self, const _QuarantinePolicy* policy, _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->ApplyPolicy(policy, issue) : NoComponent(issue);
}

void FileRestoredExternallySlot(_QuarantineLowerInterface* self, const _QuarantineFileRestorationEvent* event) {
    if (QuarantineComponent* component = ComponentOf(self)) {
        component->OnFileRestoredFromQuarantineExternally(event);
    }
}

void UpdateUploadConstraintsSlot(_QuarantineLowerInterface* self, const _SamplesUploadConfiguration* configuration,
                                 _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    component ? component->UpdateUploadConstraints(configuration, issue) : NoComponent(issue);
}

int32_t IsFileRestoredSlot(_QuarantineCleansetInterface* self, const _QuarantineCleansetRequest* request) {
    QuarantineComponent* component = ComponentOf(self);
    // The component also returns -1 for a request it cannot use and for an error, so the caller
    // has one value to test for all three cases.
    return component ? component->IsFileRestoredFromQuarantine(request) : -1;
}

// A refusal leaves an empty activity identifier, whatever the caller's buffer held.
int32_t UploadArchiveForClientSlot(_QuarantineSampleUploadInterface* self, const char* archiveID,
                                   const char* clientID, char activityID[QUARANTINE_ACTIVITY_ID_SIZE],
                                   _QuarantineIssue** issue) {
    QuarantineComponent* component = ComponentOf(self);
    // UploadArchive empties the buffer itself, so only the path without a component has to do it
    // here.
    if (component) {
        return component->UploadArchive(archiveID, clientID, activityID, issue);
    }
    if (activityID) {
        activityID[0] = '\0';
    }
    NoComponent(issue);
    return 0;
}

int32_t UploadArchiveSlot(_QuarantineSampleUploadInterface* self, const char* archiveID,
                          char activityID[QUARANTINE_ACTIVITY_ID_SIZE], _QuarantineIssue** issue) {
    // UploadArchive takes a null clientID as no client given, so both upload slots share one path
    // and the same rules for the buffer and the issue.
    return UploadArchiveForClientSlot(self, archiveID, nullptr, activityID, issue);
}

_CrttiInterface Header(const char* identifier, uint32_t version, uint32_t operations,
                       QuarantineComponent* component) {
    // The parameters come as version, then operations, but the record takes operations before
    // version. Both are uint32_t here, so their types would not reveal a swap.
    return _CrttiInterface{identifier, operations, version, component, {0, 0}, nullptr};
}

}  // namespace

_QuarantineInterface MakeQuarantineInterface(QuarantineComponent* component) {
    // Initialization goes by position, so the slots must stand in the order in which
    // _QuarantineInterface declares its members; a slot added to one needs the same place in the
    // other.
    return _QuarantineInterface{
        Header(QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_VERSION, QUARANTINE_INTERFACE_OPERATIONS,
               component),
        &LaunchMaintenanceSlot,
        &NotifyAboutDetectionSlot,
        &PostPerformSlot,
        &PostRestoreSlot,
        &PostDeleteSlot,
        &AbortSlot,
        &LaunchPerformSlot,
        &LaunchRestoreSlot,
        &LaunchDeleteSlot,
        &ListArchivesSlot,
        &ReportArchiveInfoSlot,
        &ReportActivitiesSlot,
        &GetStatisticsSlot,
        &RegisterListenerSlot,
        &UnregisterListenerSlot,
    };
}

_QuarantineLowerInterface MakeLowerInterface(QuarantineComponent* component) {
    // The identifier, version and operations constants must all belong to this table, since Header
    // takes them as plain values and cannot notice a mix-up with another table's.
    return _QuarantineLowerInterface{
        Header(QUARANTINE_LOWER_INTERFACE, QUARANTINE_LOWER_INTERFACE_VERSION,
               QUARANTINE_LOWER_INTERFACE_OPERATIONS, component),
        &ApplyPolicySlot,
        &FileRestoredExternallySlot,
        &UpdateUploadConstraintsSlot,
    };
}

_QuarantineCleansetInterface MakeCleansetInterface(QuarantineComponent* component) {
    return _QuarantineCleansetInterface{
        Header(QUARANTINE_CLEANSET_INTERFACE, QUARANTINE_CLEANSET_INTERFACE_VERSION,
               QUARANTINE_CLEANSET_INTERFACE_OPERATIONS, component),
        &IsFileRestoredSlot,
    };
}

_QuarantineSampleUploadInterface MakeSampleUploadInterface(QuarantineComponent* component) {
    // The order follows the record, not the definitions above, where UploadArchiveForClientSlot
    // comes first because UploadArchiveSlot calls it.
    return _QuarantineSampleUploadInterface{
        Header(QUARANTINE_SAMPLE_UPLOAD_INTERFACE, QUARANTINE_SAMPLE_UPLOAD_INTERFACE_VERSION,
               QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS, component),
        &UploadArchiveSlot,
        &UploadArchiveForClientSlot,
    };
}

}  // namespace Quarantine
