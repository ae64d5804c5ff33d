#include "crtti_task.h"

#include <utility>

namespace Quarantine {

CrttiTask::CrttiTask(std::shared_ptr<AsyncAction> action)
    : record_{this, &ActivityID, &Cancel, &AddRef, &Release},
      action_(std::move(action)),
      activityID_(action_->GetActivityID()) {}

_QuarantineTask* CrttiTask::Create(std::shared_ptr<AsyncAction> action) {
    return &(new CrttiTask(std::move(action)))->record_;
}

CrttiTask* CrttiTask::From(_QuarantineTask* record) {
    return record ? static_cast<CrttiTask*>(record->context) : nullptr;
}

const char* CrttiTask::ActivityID(_QuarantineTask* record) {
    CrttiTask* task = From(record);
    return task ? task->activityID_.c_str() : nullptr;
}

void CrttiTask::Cancel(_QuarantineTask* record) {
    if (CrttiTask* task = From(record)) {
        try {
            task->action_->Cancel();
        } catch (...) {
            // A cancellation that could not be delivered leaves the task running to its end,
            // which the caller learns through its handler as usual.
        }
    }
}

void CrttiTask::AddRef(_QuarantineTask* record) {
    if (CrttiTask* task = From(record)) {
        task->references_.Add();
    }
}

void CrttiTask::Release(_QuarantineTask* record) {
    CrttiTask* task = From(record);
    if (task && task->references_.Drop()) {
        delete task;
    }
}

}  // namespace Quarantine
