#pragma once

#include <string>

namespace QuarantineCtl {

// The SHA-256 digest of the regular file at `path`, as upper-case hexadecimal text: opened
// through no symbolic link, and never waiting on a FIFO or a device. Throws std::runtime_error
// naming the file and the cause when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace QuarantineCtl
