/*
 * Passes writes on and reports the running byte total after each one, beginning with zero on
 * construction; a write that throws is not counted.
 */
#include "quarantine/core/progress_decorator.h"

namespace Quarantine::Core {

ProgressDecorator::ProgressDecorator(Common::WriteStream& next, ProgressReport& report, uint64_t total)
    : next_(next), report_(report), total_(total) {
    report_.OnProgress(0, total_);
}

void ProgressDecorator::Write(const void* data, size_t size) {
    next_.Write(data, size);
    done_ += size;
    report_.OnProgress(done_, total_);
}

void ProgressDecorator::Flush() { next_.Flush(); }

}  // namespace Quarantine::Core
