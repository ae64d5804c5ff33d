#include "cli/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/output_sink.h"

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
    std::vector<std::thread> helpers;
    const size_t helperCount = std::min(threads, count) > 1 ? std::min(threads, count) - 1 : 0;
    for (size_t i = 0; i < helperCount; ++i) {
        try {
            helpers.emplace_back([&] {
                const ScopedOutputSink output(sink);
                drain();
            });
        } catch (const std::system_error&) {
            // Fewer helpers: the calling thread takes what they would have.
            break;
        }
    }
    drain();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace QuarantineCtl
