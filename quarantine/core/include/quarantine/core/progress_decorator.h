#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stream.h"
#include "quarantine/core/progress_report.h"

namespace Quarantine::Core {

// Passes writes on to `next` and reports the bytes written against `total`: (0, total) at
// construction, then after every block. A report that throws aborts the copy.
class ProgressDecorator : public Common::WriteStream {
public:
    ProgressDecorator(Common::WriteStream& next, ProgressReport& report, uint64_t total);

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    Common::WriteStream& next_;
    ProgressReport& report_;
    uint64_t done_ = 0;
    const uint64_t total_;
};

}  // namespace Quarantine::Core
