#pragma once

#include <memory>
#include <string>

#include "pkzip/aes_encryption.h"

namespace Quarantine::Core {

// The archive password: one setting of the component for every archive. An archive written
// with another value cannot be read back (its "meta" and "attributes" stay readable). The
// value reaches the encryption factories only; it has no other text form, so it cannot end
// up in a log line or an error message.
class ArchivePassword {
public:
    explicit ArchivePassword(std::string value) : value_(std::move(value)) {}

    // For the encryption factories only.
    const std::string& Value() const { return value_; }

private:
    std::string value_;
};

// The setting's value in the shipped configuration, for a setup that does not set it.
ArchivePassword DefaultArchivePassword();

std::unique_ptr<PkZip::ZipEncryptor> CreateZipEncryptor(const ArchivePassword& password);
std::unique_ptr<PkZip::ZipDecryptor> CreateZipDecryptor(const ArchivePassword& password);

}  // namespace Quarantine::Core
