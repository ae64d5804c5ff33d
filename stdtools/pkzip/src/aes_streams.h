#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/sized_buffer.h"
#include "common/stream.h"
#include "hmac_sha1.h"
#include "pkzip/winzip_crypto.h"
#include "zip_format.h"

namespace PkZip {

// Writes salt and verifier, then the ciphertext, and on Flush the authentication code.
class StreamEncryptorAes : public Common::WriteStream {
public:
    StreamEncryptorAes(WinzipCrypto crypto, const uint8_t* hmac_key, size_t hmac_key_length,
                       Common::SizedBuffer salt, Common::SizedBuffer verifier,
                       std::unique_ptr<Common::WriteStream> next);

    void Write(const void* data, size_t size) override;
    // Completes the encrypted data; not passed on to the next stream.
    void Flush() override;

private:
    void WriteHeaderOnce();

    WinzipCrypto crypto_;
    HmacSha1 hmac_;
    Common::SizedBuffer salt_;
    Common::SizedBuffer verifier_;
    std::unique_ptr<Common::WriteStream> next_;
    bool header_pending_ = true;
    std::vector<uint8_t> scratch_;
};

// Passes `length` bytes of `source` on and checks their authentication code in the read that
// consumes the last of them; a source that ends early is an error.
class HmacCheckedStream : public Common::ReadStream {
public:
    HmacCheckedStream(const uint8_t* hmac_key, size_t hmac_key_length, const Common::SizedBuffer& code,
                      int64_t length, std::unique_ptr<Common::ReadStream> source);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    void CheckCode();

    HmacSha1 hmac_;
    Common::SizedBuffer code_;
    uint64_t length_;
    std::unique_ptr<Common::ReadStream> source_;
    uint64_t consumed_ = 0;
    bool code_checked_ = false;
};

// Decrypts what `source` delivers.
class StreamDecryptorAes : public Common::ReadStream {
public:
    StreamDecryptorAes(WinzipCrypto crypto, std::unique_ptr<Common::ReadStream> source);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    WinzipCrypto crypto_;
    std::unique_ptr<Common::ReadStream> source_;
};

}  // namespace PkZip
