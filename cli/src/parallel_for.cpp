/*
 * Runs a function over the indexes below `count` on the calling thread and some helpers, which
 * draw from one atomic counter, so no index runs twice. After a failure no new index is started,
 * and the first exception is rethrown once the helpers are joined.
 */
#include "cli/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "cli/output_sink.h"
#include "common/error.h"
#include "common/thread.h"

namespace QuarantineCtl {

void ForEachIndexInParallel(size_t count, size_t threads, const std::function<void(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex failureMutex;
    std::exception_ptr failure;
    OutputSink& sink = CurrentOutput();
    const auto drain = [&] {
        for (size_t index = next++; index < count && !failed; index = next++) {
            try {
                work(index);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                failed = true;
            }
        }
    };
    std::vector<Common::Thread> helpers;
    // The caller counts as one worker: 8 threads for 3 indexes make 2 helpers, and a single index
    // makes none.
    const size_t helperCount = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    for (size_t i = 0; i < helperCount; ++i) {
        try {
            helpers.push_back(Common::CreateThread("quarantinectl.w", 0, [&] {
                // The current sink is per thread, so a helper must install the caller's.
                const ScopedOutputSink output(sink);
                drain();
            }));
        } catch (const Common::Error&) {
            // Fewer helpers: the calling thread takes what they would have.
            break;
        }
    }
    drain();
    // The helpers use this frame's locals by reference, so they are joined before the rethrow.
    for (Common::Thread& helper : helpers) {
        helper.Join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace QuarantineCtl
