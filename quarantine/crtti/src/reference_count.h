#pragma once

#include <atomic>
#include <cstdint>

namespace Quarantine {

// The reference count of a record handed to a host caller: starts at 1, the receiver's.
class ReferenceCount {
public:
    void Add() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
    // True when the last reference went: the caller frees the object. Acquire-release, so
    // everything done through other references happens before the free.
    bool Drop() noexcept { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }

private:
    std::atomic<uint64_t> count_{1};
};

}  // namespace Quarantine
