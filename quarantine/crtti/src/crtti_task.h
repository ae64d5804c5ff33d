#pragma once

#include <memory>
#include <string>

#include "abi/quarantine.h"
#include "quarantine/backend/async_completion.h"
#include "reference_count.h"

namespace Quarantine {

// The _QuarantineTask of a launched task: keeps the task's action alive until the last
// reference is released; the activity identifier text lives as long.
class CrttiTask {
public:
    // A new task record with one reference, owned by the receiver.
    static _QuarantineTask* Create(std::shared_ptr<AsyncAction> action);

    CrttiTask(const CrttiTask&) = delete;
    CrttiTask& operator=(const CrttiTask&) = delete;

private:
    explicit CrttiTask(std::shared_ptr<AsyncAction> action);
    static CrttiTask* From(_QuarantineTask* record);

    static const char* ActivityID(_QuarantineTask* record);
    static void Cancel(_QuarantineTask* record);
    static void AddRef(_QuarantineTask* record);
    static void Release(_QuarantineTask* record);

    _QuarantineTask record_;
    ReferenceCount references_;
    const std::shared_ptr<AsyncAction> action_;
    const std::string activityID_;
};

}  // namespace Quarantine
