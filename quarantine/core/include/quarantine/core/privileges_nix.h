#pragma once

#include <memory>

#include "common/error.h"
#include "common/non_copyable.h"

namespace ImpersonationAPI {

// A user on whose behalf files are accessed.
class UserIdentity : public Common::NonCopyable {
public:
    virtual ~UserIdentity() = default;
    virtual void Impersonate() = 0;
    virtual void RevertImpersonation() = 0;
    virtual Common::Error DecorateError(Common::Error error) = 0;
};

}  // namespace ImpersonationAPI

namespace Quarantine::Core {

// The identity under which a backup or restore touches the file. Impersonate and
// RevertImpersonation bracket each access; DecorateError gives the error to throw for a
// failure inside such a bracket.
class SecurityContext : public Common::NonCopyable {
public:
    virtual ~SecurityContext() = default;
    virtual void Impersonate() = 0;
    virtual void RevertImpersonation() = 0;
    virtual Common::Error DecorateError(Common::Error error) = 0;
};

// Accesses run as the service itself.
class NullSecurityContext : public SecurityContext {
public:
    void Impersonate() override {}
    void RevertImpersonation() override {}
    Common::Error DecorateError(Common::Error error) override { return error; }
};

// Accesses run as a user; nothing supplies one on this platform.
class SecurityContextDelegate : public SecurityContext {
public:
    explicit SecurityContextDelegate(std::shared_ptr<ImpersonationAPI::UserIdentity> identity);

    void Impersonate() override;
    void RevertImpersonation() override;
    Common::Error DecorateError(Common::Error error) override;

private:
    std::shared_ptr<ImpersonationAPI::UserIdentity> identity_;
};

// The contexts the task factories create once and share between their tasks.
std::unique_ptr<SecurityContext> CreateBackupOperator();
std::unique_ptr<SecurityContext> CreateRestoreOperator();

// Runs `action` between Impersonate and RevertImpersonation, reverting on every way out; a
// Common::Error it throws is replaced by the context's DecorateError of it. A revert that
// fails ends the process: going on under the wrong identity is worse.
template <typename Action>
auto RunImpersonated(SecurityContext& context, Action&& action) -> decltype(action()) {
    context.Impersonate();
    struct Reverter {
        SecurityContext& context;
        ~Reverter() { context.RevertImpersonation(); }
    } reverter{context};
    try {
        return action();
    } catch (const Common::Error& error) {
        throw context.DecorateError(error);
    }
}

}  // namespace Quarantine::Core
