/*
 * Forwards impersonation, its reversal and the decoration of errors to a user identity whose
 * ownership the delegate shares. The factories for the backup and restore operators involve no
 * identity and both return a null security context.
 */
#include "quarantine/core/privileges_nix.h"

#include <utility>

namespace Quarantine::Core {

SecurityContextDelegate::SecurityContextDelegate(std::shared_ptr<ImpersonationAPI::UserIdentity> identity)
    : identity_(std::move(identity)) {}

void SecurityContextDelegate::Impersonate() { identity_->Impersonate(); }

void SecurityContextDelegate::RevertImpersonation() { identity_->RevertImpersonation(); }

Common::Error SecurityContextDelegate::DecorateError(Common::Error error) {
    return identity_->DecorateError(std::move(error));
}

std::unique_ptr<SecurityContext> CreateBackupOperator() { return std::make_unique<NullSecurityContext>(); }

std::unique_ptr<SecurityContext> CreateRestoreOperator() { return std::make_unique<NullSecurityContext>(); }

}  // namespace Quarantine::Core
