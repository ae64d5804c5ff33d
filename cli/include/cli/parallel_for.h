#pragma once

#include <cstddef>
#include <functional>

namespace QuarantineCtl {

// Runs work(i) for every i below `count` on up to `threads` threads, the calling one among
// them, each taking the next index; returns when every call has returned. The other threads
// write to the caller's output sink. The first exception a call threw is rethrown after all
// threads have ended (the indices not yet taken are then left out).
void ForEachIndexInParallel(size_t count, size_t threads, const std::function<void(size_t)>& work);

}  // namespace QuarantineCtl
