#include "listener_registry.h"

#include <vector>

namespace Quarantine {
// Marks one call of an entry as running, from its start to its end (even by exception). The
// scopes of one thread form a chain on its stack, innermost first: Unregister must not wait
// for the calls it is made from. (A plain pointer: thread-local objects with destructors
// would be freed by detached task threads at exit.)
class ListenerRegistry::CallScope {
public:
    CallScope(ListenerRegistry& registry, Entry& entry) : registry_(registry), entry_(entry), outer_(innermost_) {
        ++entry_.runningCalls;
        innermost_ = this;
    }
    ~CallScope() {
        innermost_ = outer_;
        std::lock_guard<std::mutex> guard(registry_.lock_);
        --entry_.runningCalls;
        registry_.callEnded_.notify_all();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // The calls of the entry that this thread is inside.
    static uint32_t OnThisThread(const Entry& entry) {
        uint32_t calls = 0;
        for (const CallScope* scope = innermost_; scope; scope = scope->outer_) {
            calls += &scope->entry_ == &entry ? 1 : 0;
        }
        return calls;
    }

private:
    static thread_local const CallScope* innermost_;

    ListenerRegistry& registry_;
    Entry& entry_;
    const CallScope* const outer_;
};

thread_local const ListenerRegistry::CallScope* ListenerRegistry::CallScope::innermost_ = nullptr;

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
    const uint32_t ownCalls = CallScope::OnThisThread(*entry);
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
