#pragma once

#include <string>

namespace QuarantineCtl {

// What an add-on file says of itself, read from its ELF notes without loading it; a field it
// does not say is empty.
struct AddonIdentity {
    std::string version;      // "0.1"
    std::string compression;  // "ISA-L 2.30.0"
    std::string build;        // the linker's build ID, hexadecimal
};

// Throws std::runtime_error naming the file when it cannot be read or is not a 64-bit ELF file.
AddonIdentity ReadAddonIdentity(const std::string& path);

}  // namespace QuarantineCtl
