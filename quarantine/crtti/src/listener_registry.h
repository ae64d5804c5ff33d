#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "abi/quarantine.h"

namespace Quarantine {

// The host listeners of the component, by identifier. Listeners are called without the
// registry's lock held, so a listener may register and unregister listeners (itself
// included) from inside its call; Unregister waits for the listener's calls running on other
// threads, so once it returns the listener is never called again.
class ListenerRegistry {
public:
    ListenerRegistry() = default;
    ListenerRegistry(const ListenerRegistry&) = delete;
    ListenerRegistry& operator=(const ListenerRegistry&) = delete;

    // 1, 2, ...: never reused while the registry lives. The record stays the caller's.
    uint32_t Register(_QuarantineListener* listener);
    // Nothing happens for an unknown identifier.
    void Unregister(uint32_t id);
    // Calls `call` for every listener registered when it starts, in ascending identifier
    // order, except those unregistered meanwhile. Exceptions from `call` pass.
    void ForEach(const std::function<void(_QuarantineListener&)>& call);

private:
    struct Entry {
        _QuarantineListener* listener;
        bool removed = false;
        uint32_t runningCalls = 0;  // on every thread
    };
    class CallScope;

    std::mutex lock_;
    std::condition_variable callEnded_;
    uint32_t lastID_ = 0;
    std::map<uint32_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace Quarantine
