#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "abi/crtti.h"

namespace Host {

// The host's _CrttiComponentRegistry: keeps the registered component, the interface records
// it registered (found by identifier) and its model-status callbacks. Tests can make any
// registration call fail with a chosen code.
//
// Codes of refused registrations: EINVAL for a null record, callback or identifier, EEXIST
// for a second component or an identifier already registered, ENOENT for an interface or
// callback of a component that is not registered.
class ComponentRegistry {
public:
    enum class CallKind { Component, Interface, ModelStatusCallback };
    struct Call {
        CallKind kind;
        std::string identifier;  // of an interface record; empty otherwise
        int32_t result;
    };

    ComponentRegistry();
    ComponentRegistry(const ComponentRegistry&) = delete;
    ComponentRegistry& operator=(const ComponentRegistry&) = delete;

    _CrttiComponentRegistry* Record() { return &record_; }

    // The registration call with this index (0 for the first, counting every kind) answers
    // `code` without registering anything.
    void FailCall(size_t index, int32_t code);
    const std::vector<Call>& Calls() const { return calls_; }

    _CrttiComponent* Component() const { return component_; }
    _CrttiInterface* FindInterface(const std::string& identifier) const;
    // The record registered under `identifier` when its header says it follows `version`;
    // null when none is registered or it follows another version.
    _CrttiInterface* RequestInterface(const std::string& identifier, uint32_t version) const;
    size_t ModelStatusCallbacks() const { return callbacks_.size(); }

    // Calls every registered model-status callback; the first non-zero result, else 0.
    int32_t NotifyModelStatus(int32_t status);
    // Drops the component and everything it registered (after it was destroyed).
    void Forget();

private:
    static int32_t RegisterSlot(_CrttiComponentRegistry* self, _CrttiComponent* component,
                                _CrttiInterface* iface);
    static int32_t RegisterCallbackSlot(_CrttiComponentRegistry* self, _CrttiModelStatusCallback callback,
                                        _CrttiComponent* component);
    int32_t Register(_CrttiComponent* component, _CrttiInterface* iface);
    int32_t RegisterCallback(_CrttiModelStatusCallback callback, _CrttiComponent* component);
    // Records the call; returns the injected failure code for it, or 0.
    int32_t Answer(CallKind kind, const std::string& identifier, int32_t result);

    _CrttiComponentRegistry record_;
    std::map<size_t, int32_t> failures_;
    std::vector<Call> calls_;
    _CrttiComponent* component_ = nullptr;
    std::map<std::string, _CrttiInterface*> interfaces_;
    std::vector<std::pair<_CrttiModelStatusCallback, _CrttiComponent*>> callbacks_;
};

}  // namespace Host
