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

// Whether and under which conditions samples may be uploaded; persisted by the backend as
// the "upload_" properties.
struct UploadConstraintsConfiguration {
    bool enabled = false;
    bool require_native_exe = false;
    bool require_size_limit = false;
    uint64_t size_limit = 0;  // bytes
};

}  // namespace Quarantine
