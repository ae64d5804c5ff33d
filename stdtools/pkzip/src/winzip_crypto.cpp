/*
 * Encrypts or decrypts a byte stream with AES in counter mode, where both directions are the same
 * XOR. Refill encrypts a batch of counter blocks into a keystream, and Encrypt uses that up across
 * calls, so it doesn't matter how the caller splits the data. The counter is little-endian, unlike
 * that of OpenSSL's own CTR mode, which is why the blocks are built here and run through ECB.
 */
#include "pkzip/winzip_crypto.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "common/error.h"
#include "common/string_utils.h"
#include "zip_format.h"

namespace PkZip {

namespace {

const EVP_CIPHER* CipherForKeyLength(size_t key_length) {
    switch (key_length) {
        case 32:
            return EVP_aes_256_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 16:
            return EVP_aes_128_ecb();
        default:
            throw COMMON_LOGIC_ERROR(Common::FormatString("WinZip: malformed encryption key size: %d",
                                                          static_cast<int>(key_length)));
    }
}

void XorBytes(uint8_t* destination, const uint8_t* source, const uint8_t* keystream, size_t length) {
    size_t i = 0;
    // Whole words first, then single bytes: 21 bytes take two words and five bytes. memcpy allows
    // any alignment, and each word is loaded before it is stored, so source and destination may be
    // the same buffer.
    for (; i + 8 <= length; i += 8) {
        uint64_t data, key;
        std::memcpy(&data, source + i, 8);
        std::memcpy(&key, keystream + i, 8);
        data ^= key;
        std::memcpy(destination + i, &data, 8);
    }
    for (; i < length; ++i) {
        destination[i] = source[i] ^ keystream[i];
    }
}

}  // namespace

WinzipCrypto::WinzipCrypto(const uint8_t* key, size_t key_length) {
    const EVP_CIPHER* cipher = CipherForKeyLength(key_length);
    ctx_ = EVP_CIPHER_CTX_new();
    if (ctx_ == nullptr || EVP_EncryptInit_ex(ctx_, cipher, nullptr, key, nullptr) != 1) {
        // The destructor won't run after a throw here.
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = nullptr;
        throw COMMON_LOGIC_ERROR("WinZip: EVP_EncryptInit_ex call failed");
    }
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    // Bytes 8 to 15 of every counter block stay zero.
    std::memset(counters_, 0, sizeof(counters_));
}

// The assignment frees ctx_ first, so its default value must be null.
WinzipCrypto::WinzipCrypto(WinzipCrypto&& other) noexcept { *this = std::move(other); }

WinzipCrypto& WinzipCrypto::operator=(WinzipCrypto&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
        counter_ = other.counter_;
        position_ = other.position_;
        // Copied for the zero upper halves, which only the main constructor sets.
        std::memcpy(counters_, other.counters_, sizeof(counters_));
        std::memcpy(keystream_, other.keystream_, sizeof(keystream_));
        OPENSSL_cleanse(other.keystream_, sizeof(other.keystream_));
        // The moved-from object has no context and a used-up batch, so encrypting with it reaches
        // Refill and throws instead of reusing keystream.
        other.position_ = kBatchSize;
    }
    return *this;
}

WinzipCrypto::~WinzipCrypto() {
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(keystream_, sizeof(keystream_));
}

void WinzipCrypto::Refill() {
    for (size_t block = 0; block < kBatchBlocks; ++block) {
        // Increments before use and carries on from batch to batch; a repeated counter would
        // repeat the keystream.
        LeWriter(counters_ + block * kBlockSize).U64(++counter_);
    }
    int produced = 0;
    if (ctx_ == nullptr ||
        EVP_EncryptUpdate(ctx_, keystream_, &produced, counters_, static_cast<int>(kBatchSize)) != 1 ||
        produced != static_cast<int>(kBatchSize)) {
        throw COMMON_LOGIC_ERROR("WinZip: EVP_EncryptUpdate call failed");
    }
    position_ = 0;
}

void WinzipCrypto::Encrypt(uint8_t* destination, const uint8_t* source, size_t length) {
    while (length > 0) {
        // Batches are made only on demand, and a partly used one is continued: after 10 bytes, the
        // next call starts at keystream byte 10.
        if (position_ == kBatchSize) {
            Refill();
        }
        const size_t n = std::min(length, kBatchSize - position_);
        XorBytes(destination, source, keystream_ + position_, n);
        position_ += n;
        destination += n;
        source += n;
        length -= n;
    }
}

}  // namespace PkZip
