#pragma once

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace PkZip {

// The WinZip AES counter-mode keystream: AES-ECB over a 64-bit little-endian block counter
// that starts at 1. Encryption and decryption are the same operation.
class WinzipCrypto {
public:
    // The key length (16, 24 or 32) selects AES-128, -192 or -256.
    WinzipCrypto(const uint8_t* key, size_t key_length);
    WinzipCrypto(WinzipCrypto&& other) noexcept;
    WinzipCrypto& operator=(WinzipCrypto&& other) noexcept;
    WinzipCrypto(const WinzipCrypto&) = delete;
    WinzipCrypto& operator=(const WinzipCrypto&) = delete;
    ~WinzipCrypto();

    // XORs `length` bytes of `source` with the keystream into `destination` (which may be
    // `source`). The keystream position carries over between calls.
    void Encrypt(uint8_t* destination, const uint8_t* source, size_t length);

private:
    static constexpr size_t kBlockSize = 16;
    // Keystream blocks made per cipher call.
    static constexpr size_t kBatchBlocks = 256;
    static constexpr size_t kBatchSize = kBlockSize * kBatchBlocks;

    void Refill();

    EVP_CIPHER_CTX* ctx_ = nullptr;
    uint64_t counter_ = 0;
    // Unused keystream bytes are keystream_[position_, kBatchSize).
    size_t position_ = kBatchSize;
    alignas(16) uint8_t counters_[kBatchSize];
    alignas(16) uint8_t keystream_[kBatchSize];
};

}  // namespace PkZip
