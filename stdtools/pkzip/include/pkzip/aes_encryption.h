#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/non_copyable.h"
#include "common/sized_buffer.h"
#include "pkzip/zip_types.h"

namespace Common {
class ReadStream;
class WriteStream;
}  // namespace Common

namespace PkZip {

// Puts WinZip AES encryption into the stream chain of a ZIP entry being written.
class ZipEncryptor : public Common::NonCopyable {
public:
    virtual ~ZipEncryptor() = default;
    // The returned stream takes the entry's (deflated) data and writes salt, verifier,
    // ciphertext and, on Flush, the authentication code into `next`.
    virtual std::unique_ptr<Common::WriteStream> OpenStreamForEncryption(
        ZipEncryptionMethod method, std::unique_ptr<Common::WriteStream> next) = 0;
};

// Checks the password of a WinZip AES entry and decrypts its data.
class ZipDecryptor : public Common::NonCopyable {
public:
    virtual ~ZipDecryptor() = default;
    virtual bool IsPasswordValid(const Common::SizedBuffer& salt, const Common::SizedBuffer& verifier) = 0;
    // `source` is positioned at the first encrypted byte and delivers `length` bytes; the
    // returned stream throws "Bad HMAC CRC" in the read that consumes the last of them when
    // they do not match `code`.
    virtual std::unique_ptr<Common::ReadStream> OpenEncryptedStream(
        int64_t length, const Common::SizedBuffer& salt, const Common::SizedBuffer& code,
        std::unique_ptr<Common::ReadStream> source) = 0;
};

std::unique_ptr<ZipEncryptor> CreateZipEncryptor(const std::string& password);
std::unique_ptr<ZipDecryptor> CreateZipDecryptor(const std::string& password);

// WinZip AES key material for a salt of 8, 12 or 16 bytes (s): AES key (2s bytes), HMAC-SHA1
// key (2s bytes), password verifier (2 bytes).
Common::SizedBuffer DerivePassword(const Common::SizedBuffer& salt, const std::string& password);

// Salt length of an AES strength (1, 2, 3); 0 for any other value.
size_t AesSaltLength(uint32_t strength);

}  // namespace PkZip
