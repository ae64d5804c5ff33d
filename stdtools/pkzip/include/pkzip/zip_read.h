#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "common/non_copyable.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/zip_types.h"

namespace Common {
class SizedStream;
}

namespace PkZip {

// What EnumerateFiles reports of one entry.
struct ZipFileEntry {
    // The name that Open takes: the name field up to its first zero byte, if any.
    std::string name;
    // The whole name field, for showing what an archive holds.
    std::string stored_name;
    ZipEncryptionMethod encryption_method = ZIP_ENCRYPTION_NONE;
    uint64_t uncompressed_size = 0;
    time_t modification_time = 0;
};

class ZipReader : public Common::NonCopyable {
public:
    virtual ~ZipReader() = default;
    // Extracts every entry below `directory` (never outside it); with `skip_unchanged`, files
    // that exist with the entry's size and CRC-32 are left alone.
    virtual void ExtractAll(const std::string& directory, bool skip_unchanged) = 0;
    // The verified data of the first entry named `name`: inflated, decrypted, its CRC-32 (and
    // authentication code) checked in the read that delivers the last bytes.
    virtual std::unique_ptr<Common::SizedStream> Open(const std::string& name) = 0;
    // Visits the entries in directory order until the callback returns true; returns whether
    // it did.
    virtual bool EnumerateFiles(const std::function<bool(const ZipFileEntry&)>& callback) = 0;
};

// Reads the central directory of the archive at `path` at once. Without a decryptor, AES
// entries cannot be opened; traditional PKWARE entries never can.
std::unique_ptr<ZipReader> OpenZipFile(const std::string& path, const ZipOptions& options,
                                       std::unique_ptr<ZipDecryptor> decryptor);

}  // namespace PkZip
