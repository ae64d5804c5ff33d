#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/crtti.h"

namespace Host {

// One interface record handed to a component. The instance owns the record, which begins
// with its _CrttiInterface header; the instance fills identifier, operation count, context
// and its operation slots, and ComponentInfo fills the owner words and the release slot.
class InterfaceInstance {
public:
    virtual ~InterfaceInstance() = default;
    virtual _CrttiInterface* Record() = 0;
};

// Makes a fresh instance for every request of an offered interface.
using InterfaceFactory = std::function<std::unique_ptr<InterfaceInstance>()>;

// The host's _CrttiComponentInfo: hands out interface records by identifier and version and
// checks that each is released exactly once, by the component that requested it. Records
// stay allocated until this object goes, so a late call through a released record does not
// touch freed memory and a second release is detected instead of corrupting the heap.
class ComponentInfo {
public:
    struct Handout {
        std::string identifier;
        uint32_t version;
        const _CrttiComponent* requester;
        unsigned releases;
    };

    ComponentInfo();
    ~ComponentInfo();
    ComponentInfo(const ComponentInfo&) = delete;
    ComponentInfo& operator=(const ComponentInfo&) = delete;

    _CrttiComponentInfo* Record() { return &record_; }

    // Offers (or replaces) an interface; requests with another version get null.
    void Offer(const std::string& identifier, uint32_t version, InterfaceFactory factory);
    void Withdraw(const std::string& identifier);
    bool Offers(const std::string& identifier) const;

    // Every request through the record, answered or not, in order.
    std::vector<std::string> Requests() const;
    std::vector<Handout> Handouts() const;
    // Records handed out and not released yet.
    size_t Outstanding() const;
    // Wrong releases: a second release, or one by another component than the requester.
    std::vector<std::string> Faults() const;

private:
    struct Entry;

    static _CrttiInterface* RequestSlot(_CrttiComponentInfo* self, const char* identifier, uint32_t version,
                                        _CrttiComponent* requester);
    static void ReleaseSlot(_CrttiInterface* iface, _CrttiComponent* component);
    _CrttiInterface* Request(const std::string& identifier, uint32_t version, _CrttiComponent* requester);
    void Release(Entry* entry, _CrttiComponent* component);

    _CrttiComponentInfo record_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<uint32_t, InterfaceFactory>> offers_;
    std::vector<std::string> requests_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::string> faults_;
};

// An instance around a record type whose first member is the _CrttiInterface header.
template <typename RecordType>
class RecordInstance : public InterfaceInstance {
public:
    RecordInstance(const char* identifier, uint32_t operationCount) : record_{} {
        record_.header.identifier = identifier;
        record_.header.operation_count = operationCount;
        record_.header.context = this;
    }
    _CrttiInterface* Record() override { return &record_.header; }

    RecordType& Typed() { return record_; }

    // The instance behind a record this class handed out (null for a null record).
    template <typename Derived>
    static Derived* From(RecordType* record) {
        return record ? static_cast<Derived*>(static_cast<RecordInstance*>(record->header.context)) : nullptr;
    }

private:
    RecordType record_;
};

}  // namespace Host
