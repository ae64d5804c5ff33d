#pragma once

#include <cstdint>
#include <functional>

#include "common/non_copyable.h"

namespace ImpersonationAPI {

// A logged-on user whose identity file accesses could take. This platform has none to offer.
struct ImpersonationContext;

// Where the backend looks for the identities of logged-on users.
class ImpersonationProvider : public Common::NonCopyable {
public:
    // Gets each context; returns false to stop the enumeration.
    using ContextCallback = std::function<bool(const ImpersonationContext& context)>;

    virtual ~ImpersonationProvider() = default;
    // 0 when the enumeration ran.
    virtual int32_t EnumerateImpersonationContexts(const ContextCallback& callback) = 0;
};

}  // namespace ImpersonationAPI
