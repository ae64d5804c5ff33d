#pragma once

#include <cstdint>
#include <string>

namespace Quarantine {

// The policy the host applies: how long archives stay in quarantine and how long a restored
// file is kept in the cleanset cache.
struct PolicyConfig {
    std::string name;
    uint32_t retention = 0;  // seconds
    uint32_t cleanset = 0;   // seconds
};

}  // namespace Quarantine
