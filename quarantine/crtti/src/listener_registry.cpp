#include "listener_registry.h"

#include <algorithm>
#include <vector>

namespace Quarantine {
namespace {

// The listener calls running on this thread, innermost last: Unregister must not wait for
// the call it is made from.
thread_local std::vector<const void*> callsOnThisThread;

uint32_t CallsOnThisThread(const void* entry) {
    return static_cast<uint32_t>(std::count(callsOnThisThread.begin(), callsOnThisThread.end(), entry));
}

}  // namespace

// Marks one call of an entry as running, from its start to its end (even by exception).
class ListenerRegistry::CallScope {
public:
    CallScope(ListenerRegistry& registry, Entry& entry) : registry_(registry), entry_(entry) {
        callsOnThisThread.push_back(&entry_);
        ++entry_.runningCalls;
    }
    ~CallScope() {
        callsOnThisThread.pop_back();
        std::lock_guard<std::mutex> guard(registry_.lock_);
        --entry_.runningCalls;
        registry_.callEnded_.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    ListenerRegistry& registry_;
    Entry& entry_;
};

uint32_t ListenerRegistry::Register(_QuarantineListener* listener) {
    auto entry = std::make_shared<Entry>();
    entry->listener = listener;
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t id = ++lastID_;
    entries_.emplace(id, std::move(entry));
    return id;
}

void ListenerRegistry::Unregister(uint32_t id) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    const std::shared_ptr<Entry> entry = found->second;
    entries_.erase(found);
    entry->removed = true;
    const uint32_t ownCalls = CallsOnThisThread(entry.get());
    callEnded_.wait(guard, [&] { return entry->runningCalls <= ownCalls; });
}

void ListenerRegistry::ForEach(const std::function<void(_QuarantineListener&)>& call) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
        std::lock_guard<std::mutex> guard(lock_);
        snapshot.reserve(entries_.size());
        for (const auto& [id, entry] : entries_) {
            snapshot.push_back(entry);
        }
    }
    for (const std::shared_ptr<Entry>& entry : snapshot) {
        std::unique_lock<std::mutex> guard(lock_);
        if (entry->removed) {
            continue;
        }
        CallScope scope(*this, *entry);
        guard.unlock();
        call(*entry->listener);
    }
}

}  // namespace Quarantine
