#pragma once

#include <cstdint>

#include "vfs/vfs_common.h"

namespace Quarantine::Core {

// The ArchiveInfo attribute bits the driver's answers for an opened file stand for: network
// location and native executable.
uint64_t FileAttributeBits(const VirtFS::VfsBackupStream& stream);

}  // namespace Quarantine::Core
