#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Host::DmCore {

// Whether a file system of this statfs type (and, for FUSE, mount type such as "fuse.sshfs")
// keeps its files on another machine.
bool IsNetworkFileSystemType(int64_t fsType, const std::string& mountType);

// Whether the file open at `fd` lies on a network file system.
bool IsOnNetworkFileSystem(int fd);

// Whether the first bytes of a file are an ELF or Mach-O (thin or universal) magic number.
bool HasNativeExecutableMagic(const uint8_t* head, size_t size);

// Reads the head of the file open at `fd` (without moving its offset) and checks it.
bool IsNativeExecutable(int fd);

// Maps an errno value to the driver error code reported for it.
int32_t DriverErrorFromErrno(int error);

}  // namespace Host::DmCore
