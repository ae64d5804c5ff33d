#include "quarantine/core/encryption.h"

namespace Quarantine::Core {

ArchivePassword DefaultArchivePassword() {
    // Archives are exchanged only between installations that use the same value.
    return ArchivePassword("hushbox");
}

std::unique_ptr<PkZip::ZipEncryptor> CreateZipEncryptor(const ArchivePassword& password) {
    return PkZip::CreateZipEncryptor(password.Value());
}

std::unique_ptr<PkZip::ZipDecryptor> CreateZipDecryptor(const ArchivePassword& password) {
    return PkZip::CreateZipDecryptor(password.Value());
}

}  // namespace Quarantine::Core
