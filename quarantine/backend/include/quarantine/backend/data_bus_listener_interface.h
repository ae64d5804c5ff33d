#pragma once

#include "common/error.h"
#include "common/non_copyable.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {

namespace Core {
struct ArchiveInfo;
}  // namespace Core

struct DeleteRequest;

// How the backend tells the component about work it did on its own schedule. Calls come on
// backend threads.
class DataBusListenerInterface : public Common::NonCopyable {
public:
    virtual ~DataBusListenerInterface() = default;
    // An archive was restored because of configuration (maintenance).
    virtual void OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive, StatusCode status,
                                                          const Common::Error& error) = 0;
    virtual void OnDeleteFromQuarantineByScheduleFailed(const DeleteRequest& request, StatusCode status,
                                                        const Common::Error& error) = 0;
    // A deletion at the end of the retention completed.
    virtual void OnDeleteFromQuarantineByScheduleCompleted(const Core::ArchiveInfo& archive) = 0;
};

}  // namespace Quarantine
