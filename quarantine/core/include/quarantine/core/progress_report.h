#pragma once

#include <cstdint>

#include "common/non_copyable.h"

namespace Quarantine::Core {

// Receives the progress of a backup or restore (bytes of the file's data). May throw to
// cancel the operation.
class ProgressReport : public Common::NonCopyable {
public:
    virtual ~ProgressReport() = default;
    virtual void OnProgress(uint64_t done, uint64_t total) = 0;
};

class NullProgressReport : public ProgressReport {
public:
    void OnProgress(uint64_t, uint64_t) override {}
};

}  // namespace Quarantine::Core
