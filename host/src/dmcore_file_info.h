#pragma once

#include <cstdint>

namespace Host::DmCore {

// MD5, SHA-1 and SHA-256 of the whole file open at `fd`, into the DMCORE_INFO_CLASS_HASHES layout.
int32_t ComputeFileHashes(int fd, uint8_t* out);

}  // namespace Host::DmCore
