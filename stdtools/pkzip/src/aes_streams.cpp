/*
 * Implements the streams that carry an AES entry's bytes. Writing encrypts first and then feeds
 * the ciphertext to the HMAC; reading authenticates the same ciphertext in one stream before
 * another decrypts it. Salt and verifier precede the data and stay outside the HMAC, and the code
 * follows the data, so Flush has to come once, after the last Write.
 */
#include "aes_streams.h"

#include <algorithm>

#include <openssl/crypto.h>

#include "common/error.h"
#include "zip_format.h"

namespace PkZip {

StreamEncryptorAes::StreamEncryptorAes(WinzipCrypto crypto, const uint8_t* hmac_key, size_t hmac_key_length,
                                       Common::SizedBuffer salt, Common::SizedBuffer verifier,
                                       std::unique_ptr<Common::WriteStream> next)
    : crypto_(std::move(crypto)),
      hmac_(hmac_key, hmac_key_length),
      salt_(std::move(salt)),
      verifier_(std::move(verifier)),
      next_(std::move(next)) {}

void StreamEncryptorAes::WriteHeaderOnce() {
    if (header_pending_) {
        next_->Write(salt_.get(), salt_.size());
        next_->Write(verifier_.get(), verifier_.size());
        header_pending_ = false;
    }
}

void StreamEncryptorAes::Write(const void* data, size_t size) {
    if (size == 0) {
        return;
    }
    WriteHeaderOnce();
    // The caller's data is const, so the ciphertext needs a buffer of its own; it grows to the
    // largest write and is reused.
    if (scratch_.size() < size) {
        scratch_.resize(size);
    }
    crypto_.Encrypt(scratch_.data(), static_cast<const uint8_t*>(data), size);
    hmac_.Update(scratch_.data(), size);
    next_->Write(scratch_.data(), size);
}

void StreamEncryptorAes::Flush() {
    // An entry without data never got past the size check in Write, so its salt and verifier go
    // out here.
    WriteHeaderOnce();
    uint8_t digest[HmacSha1::kDigestSize];
    hmac_.Final(digest);
    next_->Write(digest, kAesCodeLength);
}

HmacCheckedStream::HmacCheckedStream(const uint8_t* hmac_key, size_t hmac_key_length,
                                     const Common::SizedBuffer& code, int64_t length,
                                     std::unique_ptr<Common::ReadStream> source)
    : hmac_(hmac_key, hmac_key_length),
      code_(code),
      length_(length > 0 ? static_cast<uint64_t>(length) : 0),
      source_(std::move(source)) {}

void HmacCheckedStream::CheckCode() {
    // Reads at the end may be repeated, but the HMAC can be finalised only once.
    if (code_checked_) {
        return;
    }
    code_checked_ = true;
    uint8_t digest[HmacSha1::kDigestSize];
    hmac_.Final(digest);
    if (code_.size() != kAesCodeLength || CRYPTO_memcmp(digest, code_.get(), kAesCodeLength) != 0) {
        throw COMMON_LOGIC_ERROR("Bad HMAC CRC");
    }
}

bool HmacCheckedStream::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    const uint64_t left = length_ - consumed_;
    if (left == 0) {
        // Also an entry without data carries a code, that of the empty message.
        CheckCode();
        return false;
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, left));
    if (wanted == 0) {
        return true;
    }
    size_t got = 0;
    const bool more = source_->ReadEx(buffer, wanted, got);
    hmac_.Update(static_cast<const uint8_t*>(buffer), got);
    consumed_ += got;
    // The last bytes arrive together with false: with a length of 100 and reads of 64, the second
    // read asks for 36, checks the code and returns false with 36 bytes. A mismatch throws before
    // `read` is set.
    if (consumed_ == length_) {
        CheckCode();
        read = got;
        return false;
    }
    if (!more) {
        throw COMMON_LOGIC_ERROR(kTruncatedStreamMessage);
    }
    read = got;
    return true;
}

StreamDecryptorAes::StreamDecryptorAes(WinzipCrypto crypto, std::unique_ptr<Common::ReadStream> source)
    : crypto_(std::move(crypto)), source_(std::move(source)) {}

bool StreamDecryptorAes::ReadEx(void* buffer, size_t size, size_t& read) {
    const bool more = source_->ReadEx(buffer, size, read);
    auto* bytes = static_cast<uint8_t*>(buffer);
    // WinZip AES uses counter mode, where encrypting again decrypts, here in place. It also runs
    // when `more` is false, since that read may carry the last bytes.
    crypto_.Encrypt(bytes, bytes, read);
    return more;
}

}  // namespace PkZip
