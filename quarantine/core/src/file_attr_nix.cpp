/*
 * Turns what an open backup stream reports about its file into archive attribute bits; an
 * executable answer other than Yes leaves that bit clear.
 */
#include "quarantine/core/file_attr_nix.h"

#include "quarantine/core/archive_meta.h"

namespace Quarantine::Core {

uint64_t FileAttributeBits(const VirtFS::VfsBackupStream& stream) {
    uint64_t bits = 0;
    if (stream.GetPath().locationKind == VirtFS::kLocationNetwork) {
        bits |= ARCHIVE_ATTRIBUTE_NETWORK_LOCATION;
    }
    if (stream.IsNativeExecutable() == VirtFS::VfsNativeExe::Yes) {
        bits |= ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE;
    }
    return bits;
}

}  // namespace Quarantine::Core
