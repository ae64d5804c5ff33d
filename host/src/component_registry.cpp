/*
 * Takes the registrations of one component at a time through a C record and lets failures be
 * scripted for them. The slots turn the record's context back into the object; Register and
 * RegisterCallback judge the arguments, then pass the result through Answer, which logs the call
 * and may replace the result. State changes only after a final 0. The component must come first,
 * because interfaces and callbacks are judged against the pointer stored in component_.
 */
#include "host/component_registry.h"

#include <cerrno>
#include <cstddef>

namespace Host {

// The version took the gap after the operation count: records of components built before it
// keep their context and slots where they were.
static_assert(sizeof(void*) != 8 || offsetof(_CrttiInterface, context) == 16,
              "the version field moved the interface header's context");

ComponentRegistry::ComponentRegistry() : record_{this, &RegisterSlot, &RegisterCallbackSlot} {}

// The index counts from 0 over registrations of all three kinds: FailCall(1, ENOMEM) makes the
// second one fail, whatever its arguments.
void ComponentRegistry::FailCall(size_t index, int32_t code) { failures_[index] = code; }

_CrttiInterface* ComponentRegistry::FindInterface(const std::string& identifier) const {
    const auto found = interfaces_.find(identifier);
    return found == interfaces_.end() ? nullptr : found->second;
}

_CrttiInterface* ComponentRegistry::RequestInterface(const std::string& identifier, uint32_t version) const {
    _CrttiInterface* iface = FindInterface(identifier);
    // A record of another version may put other operations in the same slots.
    return iface && iface->version == version ? iface : nullptr;
}

int32_t ComponentRegistry::NotifyModelStatus(int32_t status) {
    int32_t result = 0;
    for (const auto& [callback, component] : callbacks_) {
        // A failing callback doesn't stop the others; the first nonzero answer wins, so 0, 5, 7
        // returns 5.
        const int32_t answer = callback(component, status);
        if (result == 0) {
            result = answer;
        }
    }
    return result;
}

// Drops the pointers without calling through them and makes room for another component. calls_ and
// failures_ stay, so after three logged calls the next one still has index 3.
void ComponentRegistry::Forget() {
    component_ = nullptr;
    interfaces_.clear();
    callbacks_.clear();
}

int32_t ComponentRegistry::RegisterSlot(_CrttiComponentRegistry* self, _CrttiComponent* component,
                                        _CrttiInterface* iface) {
    if (!self || !self->context) {
        return EINVAL;
    }
    try {
        return static_cast<ComponentRegistry*>(self->context)->Register(component, iface);
    } catch (...) {
        return ENOMEM;
    }
}

int32_t ComponentRegistry::RegisterCallbackSlot(_CrttiComponentRegistry* self,
                                                _CrttiModelStatusCallback callback,
                                                _CrttiComponent* component) {
    if (!self || !self->context) {
        return EINVAL;
    }
    try {
        return static_cast<ComponentRegistry*>(self->context)->RegisterCallback(callback, component);
    } catch (...) {
        return ENOMEM;
    }
}

int32_t ComponentRegistry::Register(_CrttiComponent* component, _CrttiInterface* iface) {
    if (!iface) {
        int32_t result = 0;
        if (!component) {
            result = EINVAL;
        } else if (component_) {
            result = EEXIST;
        }
        result = Answer(CallKind::Component, std::string(), result);
        if (result == 0) {
            component_ = component;
        }
        return result;
    }
    // A std::string can't be built from null, so such a call is logged with an empty identifier.
    const std::string identifier = iface->identifier ? iface->identifier : "";
    int32_t result = 0;
    // Null is tested first: before any component is registered component_ is null as well, and the
    // comparison below would let a null component pass.
    if (!component || !iface->identifier) {
        result = EINVAL;
    } else if (component != component_) {
        result = ENOENT;
    } else if (interfaces_.count(identifier) != 0) {
        result = EEXIST;
    }
    result = Answer(CallKind::Interface, identifier, result);
    if (result == 0) {
        // The pointer is kept, not a copy, so the record must stay valid until Forget.
        interfaces_[identifier] = iface;
    }
    return result;
}

int32_t ComponentRegistry::RegisterCallback(_CrttiModelStatusCallback callback, _CrttiComponent* component) {
    int32_t result = 0;
    if (!callback || !component) {
        result = EINVAL;
    } else if (component != component_) {
        result = ENOENT;
    }
    result = Answer(CallKind::ModelStatusCallback, std::string(), result);
    if (result == 0) {
        // Duplicates aren't rejected: a pair registered twice is called twice for one status.
        callbacks_.emplace_back(callback, component);
    }
    return result;
}

int32_t ComponentRegistry::Answer(CallKind kind, const std::string& identifier, int32_t result) {
    const auto failure = failures_.find(calls_.size());
    if (failure != failures_.end()) {
        result = failure->second;
    }
    calls_.push_back(Call{kind, identifier, result});
    return result;
}

}  // namespace Host
