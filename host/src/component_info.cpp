/*
 * Hands interface instances to components through a C record and keeps a ledger of requests and
 * releases. RequestSlot recovers the object from the record's context, Request builds an instance
 * with the offered factory, and the two owner words written into the instance's record lead
 * ReleaseSlot back to the matching entry. A release is only counted, so instances stay until the
 * ComponentInfo itself goes. One mutex guards offers, requests, entries and faults alike.
 */
#include "host/component_info.h"

namespace Host {

// Held through a unique_ptr: the handed-out record stores the address of its Entry, which must not
// change when entries_ grows.
struct ComponentInfo::Entry {
    ComponentInfo* owner;
    std::unique_ptr<InterfaceInstance> instance;
    Handout handout;
};

ComponentInfo::ComponentInfo() : record_{this, &RequestSlot} {}

ComponentInfo::~ComponentInfo() = default;

void ComponentInfo::Offer(const std::string& identifier, uint32_t version, InterfaceFactory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    // One version per identifier: a second offer replaces the first, while instances already
    // handed out stay as they are.
    offers_[identifier] = {version, std::move(factory)};
}

void ComponentInfo::Withdraw(const std::string& identifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    offers_.erase(identifier);
}

bool ComponentInfo::Offers(const std::string& identifier) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers_.count(identifier) != 0;
}

std::vector<std::string> ComponentInfo::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<ComponentInfo::Handout> ComponentInfo::Handouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Handout> handouts;
    for (const auto& entry : entries_) {
        handouts.push_back(entry->handout);
    }
    return handouts;
}

size_t ComponentInfo::Outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t outstanding = 0;
    for (const auto& entry : entries_) {
        // Entries with 0, 1 and 2 releases give 1, so a double release can't hide another instance
        // that is still held.
        outstanding += entry->handout.releases == 0 ? 1 : 0;
    }
    return outstanding;
}

std::vector<std::string> ComponentInfo::Faults() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_;
}

_CrttiInterface* ComponentInfo::RequestSlot(_CrttiComponentInfo* self, const char* identifier,
                                            uint32_t version, _CrttiComponent* requester) {
    if (!self || !self->context || !identifier) {
        return nullptr;
    }
    try {
        return static_cast<ComponentInfo*>(self->context)->Request(identifier, version, requester);
    } catch (...) {
        // A factory may throw, and no exception may leave through a C function pointer; the caller
        // sees the same null as for a refused request.
        return nullptr;
    }
}

_CrttiInterface* ComponentInfo::Request(const std::string& identifier, uint32_t version,
                                        _CrttiComponent* requester) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(identifier);
    const auto offer = offers_.find(identifier);
    // The match is exact: with version 2 on offer, requests for 1 and 3 both fail.
    if (offer == offers_.end() || offer->second.first != version) {
        return nullptr;
    }
    // The factory runs with the mutex held, so it must not call back into this object.
    std::unique_ptr<InterfaceInstance> instance = offer->second.second();
    if (!instance) {
        return nullptr;
    }
    _CrttiInterface* record = instance->Record();
    record->version = version;
    auto entry =
        std::make_unique<Entry>(Entry{this, std::move(instance), Handout{identifier, version, requester, 0}});
    record->owner_words[0] = reinterpret_cast<uintptr_t>(this);
    record->owner_words[1] = reinterpret_cast<uintptr_t>(entry.get());
    record->release = &ReleaseSlot;
    entries_.push_back(std::move(entry));
    return record;
}

void ComponentInfo::ReleaseSlot(_CrttiInterface* iface, _CrttiComponent* component) {
    if (!iface || !iface->owner_words[0] || !iface->owner_words[1]) {
        return;
    }
    auto* owner = reinterpret_cast<ComponentInfo*>(iface->owner_words[0]);
    try {
        owner->Release(reinterpret_cast<Entry*>(iface->owner_words[1]), component);
    } catch (...) {
        // Only the fault list can fail to grow; the release itself has been counted.
    }
}

void ComponentInfo::Release(Entry* entry, _CrttiComponent* component) {
    std::lock_guard<std::mutex> lock(mutex_);
    Handout& handout = entry->handout;
    ++handout.releases;
    // The second release adds "released 2 times". The requester check below is independent, so one
    // call can add two faults.
    if (handout.releases > 1) {
        faults_.push_back("'" + handout.identifier + "' released " + std::to_string(handout.releases) +
                          " times");
    }
    if (component != handout.requester) {
        faults_.push_back("'" + handout.identifier + "' released by another component than its requester");
    }
}

}  // namespace Host
